#include "korvelin-vocab/native_models.hpp"

#include <array>
#include <utility>

namespace korvelin::vocab::native_models {

std::optional<std::string_view> service_tier_name(std::string_view tier) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> tiers{{
      {"fast", "priority"},
      {"flex", "flex"},
      {"default", "default"},
      {"priority", "priority"},
      {"ultrafast", "ultrafast"},
  }};
  for (const auto& [word, canonical] : tiers) {
    if (tier == word) return canonical;
  }
  return std::nullopt;
}

}  // namespace korvelin::vocab::native_models
