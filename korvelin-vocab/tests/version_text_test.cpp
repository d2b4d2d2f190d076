#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "korvelin-vocab/version_text.hpp"

namespace {

namespace records = korvelin::vocab::records;
using korvelin::vocab::ApplicationError;

struct Row {
  std::string text;
  std::optional<std::uint64_t> canonical;  // none: InvalidInput
  std::optional<std::uint64_t> plain;
};

TEST(VersionText, CanonicalRefusesLeadingZerosPlainAcceptsThem) {
  const Row rows[] = {
      {"1", 1, 1},
      {"42", 42, 42},
      {"9223372036854775806", 9223372036854775806ULL, 9223372036854775806ULL},
      {"9223372036854775807", std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},  // beyond 64 bits
      {"0", std::nullopt, std::nullopt},
      {"000", std::nullopt, std::nullopt},
      {"01", std::nullopt, 1},
      {"007", std::nullopt, 7},
      {"0007", std::nullopt, 7},
      {"0009223372036854775806", std::nullopt, 9223372036854775806ULL},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"１", std::nullopt, std::nullopt},  // full-width digit
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    const auto canonical = records::parse_version_text(row.text);
    const auto plain = records::parse_plain_version_text(row.text);
    if (row.canonical) {
      EXPECT_EQ(canonical.value(), *row.canonical);
    } else {
      EXPECT_EQ(canonical.error(), ApplicationError::InvalidInput);
    }
    if (row.plain) {
      EXPECT_EQ(plain.value(), *row.plain);
    } else {
      EXPECT_EQ(plain.error(), ApplicationError::InvalidInput);
    }
  }
}

TEST(VersionText, NextVersionStopsAtTheLargestStorableVersion) {
  EXPECT_EQ(records::format_next_version(0).value(), "1");
  EXPECT_EQ(records::format_next_version(9).value(), "10");
  EXPECT_EQ(records::format_next_version(9223372036854775805ULL).value(), "9223372036854775806");
  EXPECT_EQ(records::format_next_version(9223372036854775806ULL).error(), ApplicationError::InvalidInput);
  EXPECT_EQ(records::format_next_version(std::numeric_limits<std::uint64_t>::max()).error(),
            ApplicationError::InvalidInput);
  // Every version made reads back as canonical.
  for (std::uint64_t v : {0ULL, 99ULL, 9223372036854775805ULL}) {
    const auto text = records::format_next_version(v).value();
    EXPECT_EQ(records::parse_version_text(text).value(), v + 1);
  }
}

}  // namespace
