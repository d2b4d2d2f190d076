#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "korvelin-vocab/native_models.hpp"

namespace {

TEST(ServiceTierName, MapsWordsExactly) {
  const struct {
    std::string_view tier;
    std::optional<std::string_view> expected;
  } rows[] = {
      {"fast", "priority"},
      {"priority", "priority"},
      {"flex", "flex"},
      {"default", "default"},
      {"ultrafast", "ultrafast"},
      {"Fast", std::nullopt},
      {" fast", std::nullopt},
      {"fast ", std::nullopt},
      {"", std::nullopt},
      {"slow", std::nullopt},
      {"PRIORITY", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(korvelin::vocab::native_models::service_tier_name(row.tier), row.expected) << '"' << row.tier << '"';
  }
}

}  // namespace
