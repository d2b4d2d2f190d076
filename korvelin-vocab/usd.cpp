#include "korvelin-vocab/usd.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/writer.hpp"

namespace korvelin::vocab {

namespace {

constexpr std::size_t kMaxAmountTextBytes = 40;  // the text of 2^128 − 1 units
constexpr unsigned kFractionDigits = 9;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The figure as the JSON writer prints it: integers in plain digits, doubles
// in their shortest round-trip text.
std::optional<std::string> number_text(const json::Value& value) {
  std::string text;
  if (value.is_number_unsigned()) {
    json::write_u64(text, value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    json::write_i64(text, value.get<std::int64_t>());
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    json::write_double(text, d);
  } else {
    return std::nullopt;
  }
  return text;
}

std::optional<std::int32_t> parse_exponent(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > static_cast<std::int64_t>(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

// Amount of a decimal number text `[-]digits[.digits][e[+-]digits]`, rounded
// half up to whole units.
std::optional<UsdAmount> amount_from_number_text(std::string_view text) {
  if (!text.empty() && text.front() == '-') {
    const bool negative_zero =
        std::all_of(text.begin() + 1, text.end(), [](char c) { return c == '0' || c == '.'; });
    if (negative_zero) return UsdAmount();
    return std::nullopt;
  }
  std::string_view mantissa = text;
  std::int32_t exponent = 0;
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    const auto parsed = parse_exponent(text.substr(e + 1));
    if (!parsed) return std::nullopt;
    exponent = *parsed;
  }
  std::string digits(mantissa);
  std::int32_t fraction_digits = 0;
  if (const auto point = mantissa.find('.'); point != std::string_view::npos) {
    digits = std::string(mantissa.substr(0, point)) + std::string(mantissa.substr(point + 1));
    fraction_digits = static_cast<std::int32_t>(mantissa.size() - point - 1);
  }
  const auto v = support::parse_decimal(digits);
  if (!v) return std::nullopt;

  std::int32_t scale = 0;
  if (__builtin_add_overflow(exponent, static_cast<std::int32_t>(kFractionDigits), &scale) ||
      __builtin_sub_overflow(scale, fraction_digits, &scale)) {
    return std::nullopt;
  }
  if (scale >= 0) {
    const auto factor = support::power_of_ten(static_cast<unsigned>(scale));
    if (!factor) return std::nullopt;
    const auto units = support::checked_mul(*v, *factor);
    if (!units) return std::nullopt;
    return UsdAmount::from_units(*units);
  }
  // Below one unit: a divisor past 128 bits leaves nothing to round up, as
  // every 128-bit value is less than half of 10^39.
  if (scale < -38) return UsdAmount();
  const u128 d = *support::power_of_ten(static_cast<unsigned>(-scale));
  const u128 q = *v / d;
  const u128 r = *v % d;
  return UsdAmount::from_units(r >= d / 2 ? q + 1 : q);
}

}  // namespace

std::optional<UsdAmount> UsdAmount::parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxAmountTextBytes) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](char c) { return is_digit(c) || c == '.'; })) {
    return std::nullopt;
  }
  std::string_view whole = text;
  std::string_view fraction;
  const auto point = text.find('.');
  if (point != std::string_view::npos) {
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
    // A second point fails as a non-digit of the fraction.
    if (fraction.empty()) return std::nullopt;
  }
  if (whole.empty() || fraction.size() > kFractionDigits) return std::nullopt;

  const auto whole_value = support::parse_decimal(whole);
  if (!whole_value) return std::nullopt;
  auto units = support::checked_mul(*whole_value, units_per_dollar);
  if (!units) return std::nullopt;
  if (!fraction.empty()) {
    const auto f = support::parse_decimal(fraction);
    if (!f) return std::nullopt;
    const u128 scaled = *f * *support::power_of_ten(kFractionDigits - static_cast<unsigned>(fraction.size()));
    units = support::checked_add(*units, scaled);
    if (!units) return std::nullopt;
  }
  return UsdAmount(*units);
}

std::string UsdAmount::fmt() const {
  std::string text = support::to_decimal(units_ / units_per_dollar);
  const auto frac = static_cast<std::uint32_t>(units_ % units_per_dollar);
  if (frac == 0) return text;
  std::string digits = std::to_string(frac);
  digits.insert(0, kFractionDigits - digits.size(), '0');
  digits.erase(digits.find_last_not_of('0') + 1);
  text += '.';
  text += digits;
  return text;
}

json::Decoded<UsdAmount> UsdAmount::from_json_value(const json::Value& value) {
  return json::from_value<UsdAmount>(value);
}

json::Decoded<UsdAmount> UsdAmount::from_json_text(std::string_view text) { return json::from_text<UsdAmount>(text); }

std::string UsdAmount::to_json() const { return json::to_text(*this); }

std::optional<UsdAmount> UsdAmount::from_json_number(const json::Value& value) {
  const auto text = number_text(value);
  if (!text) return std::nullopt;
  return amount_from_number_text(*text);
}

std::optional<UsdAmount> UsdAmount::checked_add(UsdAmount other) const {
  const auto sum = support::checked_add(units_, other.units_);
  if (!sum) return std::nullopt;
  return UsdAmount(*sum);
}

std::string_view decimal_counter_error_text(support::DecimalError error) {
  switch (error) {
    case support::DecimalError::NotDigits: return "expected decimal counter";
    case support::DecimalError::Overflow: return "number too large to fit in target type";
  }
  return "expected decimal counter";
}

std::expected<DecimalCounter, support::DecimalError> DecimalCounter::parse(std::string_view digits) {
  const auto value = support::parse_decimal(digits);
  if (!value) return std::unexpected(value.error());
  return DecimalCounter(*value);
}

std::string DecimalCounter::to_text() const { return support::to_decimal(value_); }

std::string_view token_coverage_text(TokenCoverage coverage) {
  return token_coverage_words[static_cast<std::size_t>(coverage)];
}

std::optional<TokenCoverage> parse_token_coverage(std::string_view text) {
  for (std::size_t i = 0; i < token_coverage_words.size(); ++i) {
    if (token_coverage_words[i] == text) return static_cast<TokenCoverage>(i);
  }
  return std::nullopt;
}

bool covers_whole_turn(TokenCoverage coverage) {
  return coverage == TokenCoverage::NativeTurn || coverage == TokenCoverage::MainLoop ||
         coverage == TokenCoverage::AssistantMessages;
}

namespace {
constexpr json::Words kTokenCoverageWords{"TokenCoverage", token_coverage_words};
}  // namespace

const json::Words& describe(json::of<TokenCoverage>) { return kTokenCoverageWords; }

}  // namespace korvelin::vocab

namespace korvelin::json::detail {

void CodecFor<vocab::UsdAmount>::read(ReadCtx& ctx, void* out) {
  const std::string text = ctx.src->read_string();
  const auto amount = vocab::UsdAmount::parse(text);
  if (!amount) ctx.src->fail_data(std::string(vocab::usd_amount_error));
  *static_cast<vocab::UsdAmount*>(out) = *amount;
}

void CodecFor<vocab::UsdAmount>::write(Sink& sink, const void* in) {
  sink.string(static_cast<const vocab::UsdAmount*>(in)->fmt());
}

void CodecFor<vocab::DecimalCounter>::read(ReadCtx& ctx, void* out) {
  const std::string text = ctx.src->read_string();
  const auto counter = vocab::DecimalCounter::parse(text);
  if (!counter) ctx.src->fail_data(std::string(vocab::decimal_counter_error_text(counter.error())));
  *static_cast<vocab::DecimalCounter*>(out) = *counter;
}

void CodecFor<vocab::DecimalCounter>::write(Sink& sink, const void* in) {
  sink.string(static_cast<const vocab::DecimalCounter*>(in)->to_text());
}

}  // namespace korvelin::json::detail
