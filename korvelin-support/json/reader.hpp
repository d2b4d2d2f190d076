#pragma once
// A pull reader over UTF-8 JSON text (RFC 8259). It checks the syntax while
// the caller walks the value, so records are read straight from the text:
// positions in characters, a nesting budget, strict strings (valid UTF-8,
// paired surrogates, no raw control characters) and numbers classified as
// unsigned, signed or float. Every failure throws detail::ReadFault with
// Fault::Syntax (Fault::TooLarge for the byte limit) and the position.
#include "korvelin-support/json/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin::json::detail {

// What the next value starts with, judged by its first character only.
enum class Peek : std::uint8_t { Null, True, False, Number, String, Array, Object, Eof, Other };

// A JSON number: a non-negative integer is Unsigned, a negative integer
// Signed, anything with a fraction or an exponent, or an integer beyond
// 64 bits, Float. Only the member named by `kind` is meaningful.
struct Number {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Failure positions: a fault found at a character not yet consumed (the one
// being peeked) is reported just after that character (`peek_position()`);
// a fault found after consuming is reported at `position()`. At the end of
// the text both are the end, so an empty text fails at line 1 column 0.
class TextReader {
 public:
  // Throws ReadFault (Fault::TooLarge, "input too large") when the text is
  // longer than `limits.max_bytes`.
  explicit TextReader(std::string_view text, ReadLimits limits = {});

  // Skips white space and tells what the next value starts with. Never fails.
  Peek peek();

  // Just after the last consumed character.
  Position position() const;
  // Just after the next character (the one a peek looks at); the end of the
  // text when nothing is left.
  Position peek_position() const;
  // Where the last key read by parse_key/parse_key_name ended (just after
  // its closing quote): a record refusing a key reports it there.
  Position key_end_position() const { return position_at(key_end_); }
  // The line and column of a byte offset into the text. Lines and columns
  // are counted only when a failure is reported: keeping them for every
  // member would cost a second pass over the whole text.
  Position position_of(std::size_t offset) const { return position_at(offset); }

  [[noreturn]] void fail(Fault fault, std::string message) const;
  [[noreturn]] void fail_at_peek(Fault fault, std::string message) const;
  // The syntax failure where a value must start but none does: "EOF while
  // parsing a value" at the end, "expected ident" for a broken literal,
  // else "expected value".
  [[noreturn]] void fail_expected_value();

  void parse_null();
  bool parse_bool();
  Number parse_number();
  // The unescaped string value as UTF-8; "expected `\"`" when no string starts here.
  std::string parse_string();

  // Consumes '[' and spends one level of the nesting budget.
  void begin_array();
  // True when an element follows (the ',' before it is consumed); false when
  // ']' is next (not consumed).
  bool next_element(bool first);
  // Consumes ']' and gives the level back. A ',' here is "trailing comma"
  // when ']' follows it, else "trailing characters"; the end of the text is
  // "EOF while parsing a list"; anything else "trailing characters".
  void end_array();

  // Consumes '{' and spends one level of the nesting budget.
  void begin_object();
  // True when a key follows (the ',' before it is consumed); false when '}'
  // is next (not consumed).
  bool next_key(bool first);
  // The key and the ':' after it.
  std::string parse_key();
  // The key alone, for callers that judge the key before the ':'; follow
  // with parse_colon().
  std::string parse_key_name();
  // The same without a copy: a view into the text when the key holds no
  // escape, else the decoded key in `scratch`. Valid while both live.
  std::string_view parse_key_view(std::string& scratch);
  void parse_colon();
  // Consumes '}' with the rules of end_array.
  void end_object();

  // Consumes one whole value, checking its syntax fully.
  void skip_value();
  // Consumes one whole value and returns its exact text (white space around
  // it excluded).
  std::string_view raw_value();
  // Only white space may remain: else "trailing characters".
  void finish();

  // Nesting levels currently open.
  std::uint32_t depth() const { return depth_; }
  // Bytes consumed so far (an index into the text).
  std::size_t offset() const { return pos_; }

 private:
  void skip_white_space();
  void enter(char open);
  void close_container(char close, const char* eof_message);
  void parse_literal(std::string_view word);
  bool parse_string_into(std::string* out);
  [[noreturn]] void fail_in_string(unsigned char lead);
  char32_t parse_hex4();
  void append_escape(std::string& out);
  std::size_t char_end(std::size_t index) const;
  Position position_at(std::size_t index) const;
  [[noreturn]] void fail_at_index(Fault fault, std::string message, std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  ReadLimits limits_;
  std::uint32_t depth_ = 0;
  std::size_t key_end_ = 0;
  // Line bookkeeping for position_at, moved forward as positions are asked.
  mutable std::size_t line_cache_index_ = 0;
  mutable std::uint32_t line_cache_line_ = 1;
  mutable std::uint32_t line_cache_column_ = 0;
};

}  // namespace korvelin::json::detail
