#include <gtest/gtest.h>

#include "korvelin-support/uint128.hpp"

namespace {

namespace ks = korvelin::support;

TEST(Uint128, DecimalTextBothWaysUpToTheTop) {
  struct Row {
    const char* text;
    ks::u128 value;
  };
  const Row rows[] = {
      {"0", 0},
      {"9", 9},
      {"18446744073709551616", static_cast<ks::u128>(1) << 64},
      {"340282366920938463463374607431768211455", ks::u128_max},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ks::to_decimal(row.value), row.text);
    EXPECT_EQ(ks::parse_decimal(row.text), row.value) << row.text;
  }
  EXPECT_EQ(ks::parse_decimal("000123"), 123u);
  EXPECT_EQ(ks::parse_decimal("340282366920938463463374607431768211456").error(), ks::DecimalError::Overflow);
  EXPECT_EQ(ks::parse_decimal("").error(), ks::DecimalError::NotDigits);
  EXPECT_EQ(ks::parse_decimal("+1").error(), ks::DecimalError::NotDigits);
  // A stray byte is reported as such even behind an overflowing run of digits.
  EXPECT_EQ(ks::parse_decimal(std::string(50, '9') + "x").error(), ks::DecimalError::NotDigits);
}

TEST(Uint128, CheckedArithmeticAndPowersOfTen) {
  EXPECT_EQ(ks::checked_add(ks::u128_max, 1).error(), ks::DecimalError::Overflow);
  EXPECT_EQ(ks::checked_add(ks::u128_max - 1, 1), ks::u128_max);
  EXPECT_EQ(ks::checked_mul(ks::u128_max / 2, 3).error(), ks::DecimalError::Overflow);
  EXPECT_EQ(ks::to_decimal(*ks::power_of_ten(38)), "1" + std::string(38, '0'));
  EXPECT_EQ(ks::power_of_ten(39).error(), ks::DecimalError::Overflow);
  EXPECT_EQ(ks::power_of_ten(0), 1u);
}

}  // namespace
