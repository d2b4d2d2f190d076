#include "korvelin-support/uint128.hpp"

#include <algorithm>

namespace korvelin::support {

std::string to_decimal(u128 value) {
  // 2^128 − 1 has 39 digits.
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return std::string(p, end);
}

std::expected<u128, DecimalError> parse_decimal(std::string_view digits) {
  if (digits.empty()) return std::unexpected(DecimalError::NotDigits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::unexpected(DecimalError::NotDigits);
  }
  u128 value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, static_cast<u128>(10), &value) ||
        __builtin_add_overflow(value, static_cast<u128>(c - '0'), &value)) {
      return std::unexpected(DecimalError::Overflow);
    }
  }
  return value;
}

std::expected<u128, DecimalError> checked_mul(u128 a, u128 b) {
  u128 out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::unexpected(DecimalError::Overflow);
  return out;
}

std::expected<u128, DecimalError> checked_add(u128 a, u128 b) {
  u128 out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::unexpected(DecimalError::Overflow);
  return out;
}

std::expected<u128, DecimalError> power_of_ten(unsigned exponent) {
  if (exponent > 38) return std::unexpected(DecimalError::Overflow);
  u128 value = 1;
  for (unsigned i = 0; i < exponent; ++i) value *= 10;
  return value;
}

}  // namespace korvelin::support
