#pragma once
// JSON text output with the exact forms our stored and exchanged texts use:
// the short escapes only where they are defined, other bytes below 0x20 as
// lower-case \u00xx, everything else (solidus, DEL, non-ASCII) unchanged;
// integers in plain decimal; finite doubles in the shortest text that reads
// back to the same number, non-finite ones as null.
#include "korvelin-support/json/error.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::json {

// Appends `utf8` as a quoted JSON string. The bytes are copied as they are
// apart from the escapes; checking them is the caller's business.
void write_string(std::string& out, std::string_view utf8);
// The same, checking the characters beyond ASCII on the way: false when the
// text is not UTF-8 (its bytes are written all the same).
bool write_checked_string(std::string& out, std::string_view text);
void write_u64(std::string& out, std::uint64_t value);
void write_i64(std::string& out, std::int64_t value);
// Plain form while the decimal point sits within 16 integer digits or at
// most 5 places behind the first significant digit ("100.0", "0.00001"),
// exponent form beyond ("1e16", "1e-6", "1.5e20"); a whole number keeps
// ".0", the exponent has no "+" and no leading zeros, NaN and infinities
// are written as null.
void write_double(std::string& out, double value);

// Builds one JSON value, placing commas and, in the pretty style, line
// breaks and two spaces of indentation per level with ": " after keys.
// Empty arrays and objects come out as [] and {} in both styles. The caller
// keeps the calls well nested: a key before each member value, one value
// at the top.
class TextWriter {
 public:
  explicit TextWriter(Style style = Style::Compact) : style_(style) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);
  void string(std::string_view utf8);
  // A complete value already written as JSON text (copied unchanged).
  void raw(std::string_view json_text);
  // A JSON value with its object keys in byte order.
  void value(const Value& value);

  // Room for a text of `bytes` bytes, so that a large one grows in place.
  void reserve(std::size_t bytes);
  const std::string& text() const;
  std::string take();
  // Whether every string and key written so far was UTF-8 (raw text is not
  // looked at).
  bool all_utf8() const { return all_utf8_; }

  // Plain appends, for the string and number writers.
  void put(char c) {
    *room(1) = c;
    ++length_;
  }
  void put(std::string_view bytes) {
    copy_short(room(bytes.size()), bytes);
    length_ += bytes.size();
  }
  // `bytes` between quotes: for text that needs no escape.
  void put_quoted(std::string_view bytes) {
    char* at = room(bytes.size() + 2);
    at[0] = '"';
    copy_short(at + 1, bytes);
    at[bytes.size() + 1] = '"';
    length_ += bytes.size() + 2;
  }

 private:
  struct Frame {
    bool object = false;
    bool empty = true;
  };
  // Most pieces are a few bytes long: copied with fixed-size moves that the
  // compiler inlines (two that may overlap), not with a call.
  static void copy_short(char* to, std::string_view bytes) {
    const std::size_t n = bytes.size();
    const char* from = bytes.data();
    if (n >= 8 && n <= 16) {
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4 && n < 8) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 16) {
      std::memcpy(to, from, n);
    } else {
      for (std::size_t k = 0; k < n; ++k) to[k] = from[k];
    }
  }
  char* room(std::size_t bytes) {
    if (buffer_.size() - length_ < bytes) grow(bytes);
    return buffer_.data() + length_;
  }
  void grow(std::size_t bytes);
  void before_value();
  void new_line();
  void close(char bracket);

  Style style_;
  // The text is the first length_ bytes; the rest is room to write into
  // without a capacity check per append. text() trims it.
  mutable std::string buffer_;
  std::size_t length_ = 0;
  std::vector<Frame> frames_;
  bool after_key_ = false;
  bool all_utf8_ = true;
};

}  // namespace korvelin::json
