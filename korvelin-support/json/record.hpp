#pragma once
// Reading and writing typed records in their JSON forms. A record type
// declares `const json::Record& describe(json::of<T>)` beside itself (a
// variant `const json::Variant&`, a unit enumeration a constexpr
// `const json::Words&`); its table, built with table.hpp, lives in the
// record's .cpp. Everything here is a thin typed door to the one engine.
//
//   from_text   stored columns and files: failures carry line and column
//   from_body   request bodies: as from_text, plus the member path
//   from_value  parsed values (tool arguments, engine values): no position
//   from_query  URL query strings: decoded pairs, member path
//   to_text     compact (or pretty) text, members in declaration order
//   to_checked_text  compact text checked as UTF-8 while written, for storage
//   to_value    a JSON value, keys in byte order
//
// A read gives the whole record or a DecodeError; nothing partly read
// survives a failure.
#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/utf8.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvelin::json {

namespace detail {
std::optional<support::utf8::CheckedText> write_checked_text(const Codec& codec, const void* in,
                                                             std::size_t expected_bytes);
}  // namespace detail

template <class T>
Decoded<T> from_text(std::string_view text, ReadLimits limits = {}) {
  Decoded<T> out{std::in_place};
  if (auto error = detail::read_text(text, limits, detail::codec_of<T>(), &*out, false)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

template <class T>
Decoded<T> from_body(std::string_view text, ReadLimits limits = {}) {
  Decoded<T> out{std::in_place};
  if (auto error = detail::read_text(text, limits, detail::codec_of<T>(), &*out, true)) {
    return std::unexpected(std::move(*error));
  }
  return out;
}

template <class T>
Decoded<T> from_value(const Value& value) {
  Decoded<T> out{std::in_place};
  if (auto error = detail::read_value(value, detail::codec_of<T>(), &*out)) return std::unexpected(std::move(*error));
  return out;
}

// The text after "?" (empty when there is none).
template <class T>
Decoded<T> from_query(std::string_view query) {
  Decoded<T> out{std::in_place};
  if (auto error = detail::read_query(query, detail::codec_of<T>(), &*out)) return std::unexpected(std::move(*error));
  return out;
}

// For records whose writers cannot fail (all but those holding paths).
template <class T>
std::string to_text(const T& value, Style style = Style::Compact) {
  return detail::write_text(detail::codec_of<T>(), &value, style);
}

// The compact text of a record that goes to storage at once: every string
// and key is checked as UTF-8 while it is written, so the text needs no
// second check before it is bound. None when one is not UTF-8 (or a member
// cannot be written at all). `expected_bytes` (the size of the text last
// written for the same document, say) is reserved up front, which spares a
// large document the copies and fresh pages of a growing buffer.
template <class T>
std::optional<support::utf8::CheckedText> to_checked_text(const T& value, std::size_t expected_bytes = 0) {
  return detail::write_checked_text(detail::codec_of<T>(), &value, expected_bytes);
}

// For records holding paths, whose writer fails on text that is not UTF-8
// ("path contains invalid UTF-8 characters").
template <class T>
std::expected<std::string, std::string> try_to_text(const T& value, Style style = Style::Compact) {
  std::string out;
  if (auto message = detail::try_write_text(detail::codec_of<T>(), &value, style, out)) {
    return std::unexpected(std::move(*message));
  }
  return out;
}

// (The defaulted V keeps nlohmann's full header out of this one: callers of
// to_value include it.)
template <class T, class V = Value>
V to_value(const T& value) {
  return detail::write_value(detail::codec_of<T>(), &value);
}

// The spelling of a unit enumeration's value, as it is written.
template <class E>
constexpr std::string_view word(E value) {
  return describe(of<E>{}).words[static_cast<std::size_t>(std::to_underlying(value))];
}

// The value of a spelling, matched byte for byte; none for any other text.
template <class E>
constexpr std::optional<E> from_word(std::string_view text) {
  const Words& words = describe(of<E>{});
  for (std::size_t k = 0; k < words.words.size(); ++k) {
    if (words.words[k] == text) return static_cast<E>(k);
  }
  return std::nullopt;
}

}  // namespace korvelin::json
