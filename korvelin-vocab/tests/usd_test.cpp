#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <string>

#include "korvelin-vocab/usd.hpp"

namespace {

namespace vocab = korvelin::vocab;
using korvelin::support::DecimalError;
using korvelin::support::u128;
using korvelin::support::u128_max;
using vocab::DecimalCounter;
using vocab::TokenCoverage;
using vocab::UsdAmount;

constexpr u128 kDollar = UsdAmount::units_per_dollar;
// 2^128 − 1 units: 30 whole digits, a point and 9 fraction digits.
const std::string kMaxText = "340282366920938463463374607431.768211455";

std::string units_text(std::optional<UsdAmount> amount) {
  return amount ? korvelin::support::to_decimal(amount->units()) : "none";
}

TEST(UsdAmount, ParsesTheStrictTextForm) {
  struct Row {
    std::string text;
    std::optional<u128> units;  // none: refused
  };
  const Row rows[] = {
      {"0", 0},
      {"0.0", 0},
      {"12", 12 * kDollar},
      {"12.5", 12'500'000'000},
      {"007.5", 7'500'000'000},
      {"0.000000001", 1},
      {"0.123456789", 123'456'789},
      {"0.1234567890", std::nullopt},  // ten fraction digits, even with a last zero
      {kMaxText, u128_max},
      {"340282366920938463463374607431.768211456", std::nullopt},  // one unit past the top
      {"340282366920938463463374607432", std::nullopt},            // whole part overflows after scaling
      {std::string(41, '0'), std::nullopt},                        // too long, by length alone
      {"0." + std::string(39, '0'), std::nullopt},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"1.", std::nullopt},
      {".", std::nullopt},
      {"1.2.3", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"1,5", std::nullopt},
  };
  for (const auto& row : rows) {
    const auto amount = UsdAmount::parse(row.text);
    EXPECT_EQ(units_text(amount), row.units ? korvelin::support::to_decimal(*row.units) : "none")
        << "\"" << row.text << "\"";
  }
}

TEST(UsdAmount, FormatsCanonicallyAndReadsBack) {
  struct Row {
    u128 units;
    const char* text;
  };
  const Row rows[] = {
      {0, "0"},
      {1, "0.000000001"},
      {10, "0.00000001"},
      {1'000'000'000, "1"},
      {1'500'000'000, "1.5"},
      {3'140'000'000, "3.14"},
      {12 * kDollar + 5, "12.000000005"},
      {u128_max, kMaxText.c_str()},
  };
  for (const auto& row : rows) {
    const auto amount = UsdAmount::from_units(row.units);
    EXPECT_EQ(amount.fmt(), row.text);
    EXPECT_EQ(UsdAmount::parse(amount.fmt()), amount);
  }
}

TEST(UsdAmount, AdditionNeverWraps) {
  const auto max = UsdAmount::from_units(u128_max);
  EXPECT_FALSE(max.checked_add(UsdAmount::from_units(1)));
  EXPECT_EQ(max.checked_add(UsdAmount()), max);
  EXPECT_EQ(UsdAmount::from_units(2).checked_add(UsdAmount::from_units(3)), UsdAmount::from_units(5));
  EXPECT_LT(UsdAmount::from_units(2), UsdAmount::from_units(3));
}

TEST(UsdAmount, ReadsReportedNumbersLenientlyRoundingHalfUp) {
  using Value = nlohmann::json;
  struct Row {
    const char* label;
    Value value;
    std::optional<u128> units;  // none: not usable
  };
  const u128 e38 = *korvelin::support::power_of_ten(38);
  const Row rows[] = {
      {"1.25", 1.25, 1'250'000'000},
      {"0.1", 0.1, 100'000'000},
      {"1.5e20", 1.5e20, *korvelin::support::checked_mul(15, *korvelin::support::power_of_ten(28))},
      {"integer 2", Value(2u), 2 * kDollar},
      {"largest u64", Value(std::numeric_limits<std::uint64_t>::max()),
       static_cast<u128>(std::numeric_limits<std::uint64_t>::max()) * kDollar},
      {"1e-10 rounds down", 1e-10, 0},
      {"4e-10 rounds down", 4e-10, 0},
      {"5e-10 rounds half up", 5e-10, 1},
      {"1.5e-9 rounds half up", 1.5e-9, 2},
      {"1e-50 is far below a unit", 1e-50, 0},
      {"negative zero", -0.0, 0},
      {"negative", -0.01, std::nullopt},
      {"negative integer", Value(-3), std::nullopt},
      {"1e29", 1e29, e38},
      {"1e30 does not fit", 1e30, std::nullopt},
      {"1e300", 1e300, std::nullopt},
      {"not finite", std::numeric_limits<double>::infinity(), std::nullopt},
      {"NaN", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
      {"null", Value(nullptr), std::nullopt},
      {"string", Value("1.5"), std::nullopt},
      {"boolean", Value(true), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(units_text(UsdAmount::from_json_number(row.value)),
              row.units ? korvelin::support::to_decimal(*row.units) : "none")
        << row.label;
  }
}

TEST(DecimalCounter, ReadsDigitsOnlyAndWritesWithoutLeadingZeros) {
  EXPECT_EQ(DecimalCounter::parse("00042")->to_text(), "42");
  EXPECT_EQ(DecimalCounter::parse("0")->to_text(), "0");
  EXPECT_EQ(DecimalCounter::parse("340282366920938463463374607431768211455")->value(), u128_max);
  struct Row {
    std::string text;
    const char* message;
  };
  const Row refused[] = {
      {"", "expected decimal counter"},
      {"4 2", "expected decimal counter"},
      {"-1", "expected decimal counter"},
      {"1.0", "expected decimal counter"},
      {"340282366920938463463374607431768211456", "number too large to fit in target type"},
  };
  for (const auto& row : refused) {
    const auto counter = DecimalCounter::parse(row.text);
    ASSERT_FALSE(counter) << row.text;
    EXPECT_EQ(vocab::decimal_counter_error_text(counter.error()), row.message) << row.text;
  }
}

TEST(TokenCoverage, SixWordsAndTheFirstThreeCoverTheWholeTurn) {
  const char* words[] = {"native_turn", "main_loop", "assistant_messages", "last_request", "last_message", "unknown"};
  for (std::size_t i = 0; i < std::size(words); ++i) {
    const auto coverage = static_cast<TokenCoverage>(i);
    EXPECT_EQ(vocab::token_coverage_text(coverage), words[i]);
    EXPECT_EQ(vocab::parse_token_coverage(words[i]), coverage);
    EXPECT_EQ(vocab::covers_whole_turn(coverage), i < 3) << words[i];
  }
  EXPECT_FALSE(vocab::parse_token_coverage("Native_turn"));
  EXPECT_FALSE(vocab::parse_token_coverage("unknown "));
}

}  // namespace
