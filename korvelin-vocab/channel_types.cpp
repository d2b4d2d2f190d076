#include "korvelin-vocab/channel_types.hpp"

#include <array>

namespace korvelin::vocab::channel_types {
namespace {

constexpr std::array<std::string_view, 6> category_names{
    "auth_required", "model_unavailable", "quota_exceeded", "rate_limited", "upstream_transient", "other",
};
constexpr std::array<std::string_view, 4> source_names{"native", "stderr", "local", "none"};

}  // namespace

std::string_view category_name(TurnErrorCategory category) {
  const auto index = static_cast<std::size_t>(category);
  return index < category_names.size() ? category_names[index] : category_names.back();
}

std::string_view source_name(TurnErrorSource source) { return source_names[static_cast<std::size_t>(source)]; }

}  // namespace korvelin::vocab::channel_types
