#pragma once
// Every data-error text of record reading, built from its pieces in one
// place so that all readers (text, body, value, buffered content, query)
// word their failures alike. Syntax texts belong to the text reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvelin::json::messages {

// What a reader found where it expected something else.
struct Found {
  enum class Kind : std::uint8_t {
    Boolean,
    Unsigned,
    Signed,
    Float,
    String,
    Null,
    Sequence,
    Map,
    UnitVariant,
  };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string_view text;  // Kind::String only; borrowed

  static Found of_bool(bool b) {
    Found f(Kind::Boolean);
    f.boolean = b;
    return f;
  }
  static Found of_unsigned(std::uint64_t v) {
    Found f(Kind::Unsigned);
    f.u = v;
    return f;
  }
  static Found of_signed(std::int64_t v) {
    Found f(Kind::Signed);
    f.i = v;
    return f;
  }
  static Found of_float(double v) {
    Found f(Kind::Float);
    f.f = v;
    return f;
  }
  static Found of_string(std::string_view s) {
    Found f(Kind::String);
    f.text = s;
    return f;
  }
  static Found null() { return Found(Kind::Null); }
  static Found sequence() { return Found(Kind::Sequence); }
  static Found map() { return Found(Kind::Map); }
  static Found unit_variant() { return Found(Kind::UnitVariant); }

  Found() = default;
  explicit Found(Kind k) : kind(k) {}
};

// "integer `5`", "floating point `2.5`", "boolean `true`", "string \"abc\"",
// "null", "sequence", "map", "unit variant".
std::string describe(const Found& found);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty for no names.
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// ", there are no fields" when `expected` is empty.
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
// ", there are no variants" when `expected` is empty.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string invalid_type(const Found& found, std::string_view expected);
std::string invalid_value(const Found& found, std::string_view expected);

// Expectation texts.
// "struct X", or "struct variant E::X" when `variant_of` names an enumeration.
std::string struct_expecting(std::string_view name, std::string_view variant_of);
// The expectation of a record's array form: "struct X with 3 elements"
// ("with 1 element" for one member).
std::string struct_with_elements(std::string_view name, std::string_view variant_of, std::size_t members);
// "3 elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t taken);
// "variant index 0 <= i < 3".
std::string variant_index(std::size_t count);

}  // namespace korvelin::json::messages
