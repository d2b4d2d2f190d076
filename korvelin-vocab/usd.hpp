#pragma once
// Exact money and token counts. `UsdAmount` counts billionths of a US dollar
// in an unsigned 128-bit integer: no negative amounts, no floating point, no
// silent wrap-around. `DecimalCounter` is a 128-bit token count written as a
// digit string so that no JSON reader has to hold it in a double.
// `TokenCoverage` says what a reported token count covers.
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/uint128.hpp"

namespace korvelin::vocab {

using support::u128;

// The one message for every refused amount text.
inline constexpr std::string_view usd_amount_error = "expected USD decimal with at most 9 fractional digits";

class UsdAmount {
 public:
  static constexpr u128 units_per_dollar = 1'000'000'000;

  constexpr UsdAmount() = default;
  static constexpr UsdAmount from_units(u128 units) { return UsdAmount(units); }
  constexpr u128 units() const { return units_; }

  // The strict text form of stored and requested amounts: 1 to 40 bytes of
  // ASCII digits with at most one point, a non-empty whole part, and when a
  // point is present 1 to 9 fraction digits ("007.5" is 7.5; ".5", "1.",
  // "1.2.3", signs, spaces and exponents are refused). None when refused,
  // also when the value passes 2^128 − 1 units.
  static std::optional<UsdAmount> parse(std::string_view text);

  // The canonical text: the whole dollars, then "." and the fraction without
  // trailing zeros when there is one ("12", "1.5", "0.000000001").
  std::string fmt() const;

  // The JSON form, a string holding the canonical text. Any other JSON value
  // is an invalid-type error; a string that `parse` refuses reads
  // "expected USD decimal with at most 9 fractional digits". Records with an
  // amount member use the same codec.
  static json::Decoded<UsdAmount> from_json_value(const json::Value& value);
  static json::Decoded<UsdAmount> from_json_text(std::string_view text);
  std::string to_json() const;

  // Lenient reading of a cost that an agent reported as a JSON number:
  // negative zero is zero, other negatives and non-numbers are none, figures
  // below one unit round half up, figures beyond 128 bits are none.
  static std::optional<UsdAmount> from_json_number(const json::Value& value);

  // None on overflow; amounts never wrap.
  std::optional<UsdAmount> checked_add(UsdAmount other) const;

  constexpr auto operator<=>(const UsdAmount&) const = default;

 private:
  constexpr explicit UsdAmount(u128 units) : units_(units) {}
  u128 units_ = 0;
};

// The reader's message for a refused counter text: "expected decimal
// counter" for an empty or non-digit text, "number too large to fit in
// target type" past 2^128 − 1.
std::string_view decimal_counter_error_text(support::DecimalError error);

class DecimalCounter {
 public:
  constexpr DecimalCounter() = default;
  constexpr explicit DecimalCounter(u128 value) : value_(value) {}
  constexpr u128 value() const { return value_; }

  // A non-empty string of ASCII digits, leading zeros allowed.
  static std::expected<DecimalCounter, support::DecimalError> parse(std::string_view digits);

  // The digits without leading zeros ("0" for zero).
  std::string to_text() const;

  constexpr auto operator<=>(const DecimalCounter&) const = default;

 private:
  u128 value_ = 0;
};

// What the token counts of a usage report cover, in this order.
enum class TokenCoverage : std::uint8_t {
  NativeTurn,         // the agent's own total for the whole turn
  MainLoop,           // the totals of the agent's main loop for the turn
  AssistantMessages,  // the sum of the assistant messages of the turn
  LastRequest,        // only the last model request
  LastMessage,        // only the last message
  Unknown,
};

// The JSON words, in declared order.
inline constexpr std::array<std::string_view, 6> token_coverage_words{
    "native_turn", "main_loop", "assistant_messages", "last_request", "last_message", "unknown"};

std::string_view token_coverage_text(TokenCoverage coverage);
// Exact, case-sensitive match of one of the words.
std::optional<TokenCoverage> parse_token_coverage(std::string_view text);
// The first three cover the whole turn: only they yield a whole-turn count.
bool covers_whole_turn(TokenCoverage coverage);

// The JSON words of TokenCoverage for the record engine.
const json::Words& describe(json::of<TokenCoverage>);

}  // namespace korvelin::vocab

// Amounts and counters are JSON strings wherever a record holds them.
template <>
struct korvelin::json::detail::CodecFor<korvelin::vocab::UsdAmount> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
template <>
struct korvelin::json::detail::CodecFor<korvelin::vocab::DecimalCounter> {
  static void read(ReadCtx& ctx, void* out);
  static void write(Sink& sink, const void* in);
  static constexpr Codec codec{&read, &write};
};
