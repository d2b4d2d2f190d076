#pragma once
// Unsigned 128-bit integers as decimal text, both ways, with checked
// arithmetic. The standard library of our compiler offers no to_chars or
// from_chars for this width.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace korvelin::support {

using u128 = unsigned __int128;

inline constexpr u128 u128_max = ~static_cast<u128>(0);

// The decimal digits of `value`, no sign, no leading zero ("0" for zero).
std::string to_decimal(u128 value);

enum class DecimalError : std::uint8_t {
  NotDigits,  // empty, or a byte other than '0'–'9'
  Overflow,   // more than 2^128 − 1
};

// Reads ASCII digits only (leading zeros allowed).
std::expected<u128, DecimalError> parse_decimal(std::string_view digits);

// a·b and a+b; Overflow when the exact result does not fit.
std::expected<u128, DecimalError> checked_mul(u128 a, u128 b);
std::expected<u128, DecimalError> checked_add(u128 a, u128 b);

// 10^exponent; Overflow from exponent 39 on.
std::expected<u128, DecimalError> power_of_ten(unsigned exponent);

}  // namespace korvelin::support
