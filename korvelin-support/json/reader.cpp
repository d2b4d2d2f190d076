#include "korvelin-support/json/reader.hpp"

#include "korvelin-support/json/scan.hpp"
#include "korvelin-support/utf8.hpp"

#include <charconv>
#include <limits>
#include <system_error>
#include <utility>

namespace korvelin::json::detail {
namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kInvalidCodePoint = "invalid unicode code point";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kTrailingComma = "trailing comma";

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Byte length a UTF-8 lead byte announces; 1 for a byte that cannot lead.
std::size_t announced_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  return 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A float literal from_chars refused as out of range either overflowed or
// underflowed; only the first is an error. The literal's decimal order (its
// leading significant digit's place plus the exponent) tells which.
bool overflows(std::string_view literal) {
  std::size_t k = literal.starts_with('-') ? 1 : 0;
  std::int64_t order = 0;  // place of the first significant digit, 1 = units
  bool significant = false;
  for (; k < literal.size() && is_digit(literal[k]); ++k) {
    if (literal[k] != '0') significant = true;
    if (significant) ++order;
  }
  if (k < literal.size() && literal[k] == '.') {
    for (++k; k < literal.size() && is_digit(literal[k]); ++k) {
      if (significant) continue;
      if (literal[k] != '0') significant = true;
      else --order;
    }
  }
  if (!significant) return false;
  std::int64_t exponent = 0;
  if (k < literal.size() && (literal[k] == 'e' || literal[k] == 'E')) {
    ++k;
    bool negative = false;
    if (k < literal.size() && (literal[k] == '+' || literal[k] == '-')) negative = literal[k++] == '-';
    for (; k < literal.size() && is_digit(literal[k]); ++k) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (literal[k] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return order + exponent > 0;
}

}  // namespace

TextReader::TextReader(std::string_view text, ReadLimits limits) : text_(text), limits_(limits) {
  if (text.size() > limits.max_bytes) {
    throw ReadFault(DecodeError{Fault::TooLarge, "input too large", {}, std::nullopt});
  }
}

// ---------------------------------------------------------------- positions

// Where the character starting at `index` ends; a byte that starts no valid
// UTF-8 sequence counts as a character of its own.
std::size_t TextReader::char_end(std::size_t index) const {
  if (static_cast<unsigned char>(text_[index]) < 0x80) return index + 1;
  std::size_t next = index;
  return support::utf8::decode_next(text_, next) ? next : index + 1;
}

Position TextReader::position_at(std::size_t index) const {
  if (index < line_cache_index_) {
    line_cache_index_ = 0;
    line_cache_line_ = 1;
    line_cache_column_ = 0;
  }
  std::size_t k = line_cache_index_;
  while (k < index) {
    if (text_[k] == '\n') {
      ++line_cache_line_;
      line_cache_column_ = 0;
      ++k;
    } else {
      ++line_cache_column_;
      k = char_end(k);
    }
  }
  line_cache_index_ = k;
  return Position{line_cache_line_, line_cache_column_};
}

Position TextReader::position() const { return position_at(pos_); }

Position TextReader::peek_position() const {
  return position_at(pos_ < text_.size() ? char_end(pos_) : pos_);
}

void TextReader::fail_at_index(Fault fault, std::string message, std::size_t index) const {
  throw ReadFault(DecodeError{fault, std::move(message), {}, position_at(index)});
}

void TextReader::fail(Fault fault, std::string message) const {
  fail_at_index(fault, std::move(message), pos_);
}

void TextReader::fail_at_peek(Fault fault, std::string message) const {
  throw ReadFault(DecodeError{fault, std::move(message), {}, peek_position()});
}

// ---------------------------------------------------------------- scalars

void TextReader::skip_white_space() {
  while (pos_ < text_.size() && is_json_white_space(text_[pos_])) ++pos_;
}

Peek TextReader::peek() {
  skip_white_space();
  if (pos_ >= text_.size()) return Peek::Eof;
  switch (text_[pos_]) {
    case 'n': return Peek::Null;
    case 't': return Peek::True;
    case 'f': return Peek::False;
    case '"': return Peek::String;
    case '[': return Peek::Array;
    case '{': return Peek::Object;
    case '-': return Peek::Number;
    default: return is_digit(text_[pos_]) ? Peek::Number : Peek::Other;
  }
}

void TextReader::fail_expected_value() {
  switch (peek()) {
    case Peek::Eof: fail(Fault::Syntax, kEofValue);
    case Peek::Null: parse_literal("null"); break;
    case Peek::True: parse_literal("true"); break;
    case Peek::False: parse_literal("false"); break;
    default: break;
  }
  // Reached only when the caller gives up on a well-formed value.
  fail_at_peek(Fault::Syntax, "expected value");
}

void TextReader::parse_literal(std::string_view word) {
  for (char expected : word) {
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofValue);
    if (text_[pos_] != expected) fail_at_peek(Fault::Syntax, "expected ident");
    ++pos_;
  }
}

void TextReader::parse_null() {
  if (peek() != Peek::Null) fail_expected_value();
  parse_literal("null");
}

bool TextReader::parse_bool() {
  switch (peek()) {
    case Peek::True: parse_literal("true"); return true;
    case Peek::False: parse_literal("false"); return false;
    default: fail_expected_value();
  }
}

Number TextReader::parse_number() {
  if (peek() != Peek::Number) fail_expected_value();
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  auto require_digit = [&] {
    if (pos_ >= text_.size() || !is_digit(text_[pos_])) fail_at_peek(Fault::Syntax, kInvalidNumber);
  };
  require_digit();

  std::uint64_t magnitude = 0;
  bool too_long = false;  // the integer does not fit 64 bits
  if (text_[pos_] == '0') {
    ++pos_;
    if (pos_ < text_.size() && is_digit(text_[pos_])) fail_at_peek(Fault::Syntax, kInvalidNumber);
  } else {
    for (; pos_ < text_.size() && is_digit(text_[pos_]); ++pos_) {
      const auto digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) too_long = true;
      if (!too_long) magnitude = magnitude * 10 + digit;
    }
  }

  bool is_float = false;
  if (pos_ < text_.size() && text_[pos_] == '.') {
    is_float = true;
    ++pos_;
    require_digit();
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }
  if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    require_digit();
    while (pos_ < text_.size() && is_digit(text_[pos_])) ++pos_;
  }

  Number number;
  if (!is_float && !too_long) {
    constexpr auto kMinMagnitude = std::uint64_t{1} << 63;  // |INT64_MIN|
    if (!negative) {
      number.kind = Number::Kind::Unsigned;
      number.u = magnitude;
      return number;
    }
    if (magnitude <= kMinMagnitude) {
      number.kind = Number::Kind::Signed;
      number.i = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
      return number;
    }
  }

  const std::string_view literal = text_.substr(start, pos_ - start);
  number.kind = Number::Kind::Float;
  const auto [end, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), number.f);
  if (ec == std::errc::result_out_of_range) {
    if (overflows(literal)) fail(Fault::Syntax, "number out of range");
    number.f = negative ? -0.0 : 0.0;
  } else if (ec != std::errc{} || end != literal.data() + literal.size()) {
    fail(Fault::Syntax, kInvalidNumber);  // the grammar above already rules this out
  }
  return number;
}

// ---------------------------------------------------------------- strings

char32_t TextReader::parse_hex4() {
  char32_t value = 0;
  for (int k = 0; k < 4; ++k) {
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofString);
    const int digit = hex_value(text_[pos_]);
    if (digit < 0) fail_at_peek(Fault::Syntax, "invalid escape");
    value = value * 16 + static_cast<char32_t>(digit);
    ++pos_;
  }
  return value;
}

// Called with pos_ on the backslash.
void TextReader::append_escape(std::string& out) {
  ++pos_;
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofString);
  const char c = text_[pos_++];
  switch (c) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail(Fault::Syntax, "invalid escape");
  }
  char32_t code = parse_hex4();
  if (code >= 0xDC00 && code <= 0xDFFF) fail(Fault::Syntax, kInvalidCodePoint);
  if (code >= 0xD800 && code <= 0xDBFF) {
    // A leading surrogate counts only as the first half of an escaped pair.
    constexpr const char* kLoneLeading = "lone leading surrogate in hex escape";
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofString);
    if (text_[pos_] != '\\') fail_at_peek(Fault::Syntax, kLoneLeading);
    ++pos_;
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofString);
    if (text_[pos_] != 'u') fail_at_peek(Fault::Syntax, "unexpected end of hex escape");
    ++pos_;
    const char32_t low = parse_hex4();
    if (low < 0xDC00 || low > 0xDFFF) fail(Fault::Syntax, kLoneLeading);
    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
  }
  support::utf8::append(out, code);
}

// Called with pos_ on a byte that starts no well-formed character.
void TextReader::fail_in_string(unsigned char lead) {
  // A character cut off by the end of the text is an unfinished string,
  // not a bad one.
  const std::size_t need = announced_length(lead);
  bool cut = need > 1 && pos_ + need > text_.size();
  for (std::size_t k = pos_ + 1; cut && k < text_.size(); ++k) {
    cut = is_continuation(static_cast<unsigned char>(text_[k]));
  }
  if (cut) {
    pos_ = text_.size();
    fail(Fault::Syntax, kEofString);
  }
  fail_at_peek(Fault::Syntax, kInvalidCodePoint);
}

// Called with pos_ on the opening quote; appends to `out` unless it is null.
// True when the string held no escape, so that its text is the value.
bool TextReader::parse_string_into(std::string* out) {
  ++pos_;
  bool plain = true;
  std::string scratch;  // escapes decode here when the value is dropped
  for (;;) {
    const std::size_t run = pos_;
    pos_ = next_special_byte<true>(text_, pos_);
    // Characters beyond ASCII are checked where they stand and stay in the run.
    while (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) >= 0x80) {
      const std::size_t length = support::utf8::sequence_length(text_, pos_);
      if (length == 0) fail_in_string(static_cast<unsigned char>(text_[pos_]));
      pos_ = next_special_byte<true>(text_, pos_ + length);
    }
    if (out != nullptr) out->append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofString);
    const auto b = static_cast<unsigned char>(text_[pos_]);
    if (b == '"') {
      ++pos_;
      return plain;
    }
    if (b == '\\') {
      plain = false;
      scratch.clear();
      append_escape(out != nullptr ? *out : scratch);
      continue;
    }
    // Only a control character is left.
    ++pos_;
    fail(Fault::Syntax, "control character (\\u0000-\\u001F) found while parsing a string");
  }
}

std::string TextReader::parse_string() {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofValue);
  if (text_[pos_] != '"') fail_at_peek(Fault::Syntax, "expected `\"`");
  std::string out;
  parse_string_into(&out);
  return out;
}

// ---------------------------------------------------------------- containers

void TextReader::enter(char open) {
  skip_white_space();
  if (pos_ >= text_.size() || text_[pos_] != open) fail_expected_value();
  if (depth_ >= limits_.max_depth) fail_at_peek(Fault::Syntax, "recursion limit exceeded");
  ++pos_;
  ++depth_;
}

void TextReader::close_container(char close, const char* eof_message) {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, eof_message);
  const char c = text_[pos_];
  if (c == close) {
    ++pos_;
    --depth_;
    return;
  }
  if (c == ',') {
    std::size_t after = pos_ + 1;
    while (after < text_.size() && is_json_white_space(text_[after])) ++after;
    if (after < text_.size() && text_[after] == close) fail_at_index(Fault::Syntax, kTrailingComma, after + 1);
  }
  fail_at_peek(Fault::Syntax, kTrailingCharacters);
}

void TextReader::begin_array() { enter('['); }

bool TextReader::next_element(bool first) {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofList);
  if (text_[pos_] == ']') return false;
  if (first) return true;
  if (text_[pos_] != ',') fail_at_peek(Fault::Syntax, "expected `,` or `]`");
  ++pos_;
  skip_white_space();
  if (pos_ < text_.size() && text_[pos_] == ']') fail_at_peek(Fault::Syntax, kTrailingComma);
  return true;  // the element's own read reports a missing value
}

void TextReader::end_array() { close_container(']', kEofList); }

void TextReader::begin_object() { enter('{'); }

bool TextReader::next_key(bool first) {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofObject);
  if (text_[pos_] == '}') return false;
  if (!first) {
    if (text_[pos_] != ',') fail_at_peek(Fault::Syntax, "expected `,` or `}`");
    ++pos_;
    skip_white_space();
    if (pos_ >= text_.size()) fail(Fault::Syntax, kEofObject);
    if (text_[pos_] == '}') fail_at_peek(Fault::Syntax, kTrailingComma);
  }
  if (text_[pos_] != '"') fail_at_peek(Fault::Syntax, "key must be a string");
  return true;
}

std::string TextReader::parse_key_name() {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofObject);
  if (text_[pos_] != '"') fail_at_peek(Fault::Syntax, "key must be a string");
  std::string key;
  parse_string_into(&key);
  key_end_ = pos_;
  return key;
}

std::string_view TextReader::parse_key_view(std::string& scratch) {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofObject);
  if (text_[pos_] != '"') fail_at_peek(Fault::Syntax, "key must be a string");
  const std::size_t quote = pos_;
  if (parse_string_into(nullptr)) {
    key_end_ = pos_;
    return text_.substr(quote + 1, pos_ - quote - 2);
  }
  // Escaped keys are rare: read again, decoding this time.
  pos_ = quote;
  scratch.clear();
  parse_string_into(&scratch);
  key_end_ = pos_;
  return scratch;
}

void TextReader::parse_colon() {
  skip_white_space();
  if (pos_ >= text_.size()) fail(Fault::Syntax, kEofObject);
  if (text_[pos_] != ':') fail_at_peek(Fault::Syntax, "expected `:`");
  ++pos_;
}

std::string TextReader::parse_key() {
  std::string key = parse_key_name();
  parse_colon();
  return key;
}

void TextReader::end_object() { close_container('}', kEofObject); }

// ---------------------------------------------------------------- whole values

void TextReader::skip_value() {
  switch (peek()) {
    case Peek::Null: parse_literal("null"); return;
    case Peek::True: parse_literal("true"); return;
    case Peek::False: parse_literal("false"); return;
    case Peek::Number: parse_number(); return;
    case Peek::String: parse_string_into(nullptr); return;
    case Peek::Array:
      begin_array();
      for (bool first = true; next_element(first); first = false) skip_value();
      end_array();
      return;
    case Peek::Object:
      begin_object();
      for (bool first = true; next_key(first); first = false) {
        parse_key();
        skip_value();
      }
      end_object();
      return;
    case Peek::Eof:
    case Peek::Other: fail_expected_value();
  }
}

std::string_view TextReader::raw_value() {
  skip_white_space();
  const std::size_t start = pos_;
  skip_value();
  return text_.substr(start, pos_ - start);
}

void TextReader::finish() {
  skip_white_space();
  if (pos_ < text_.size()) fail_at_peek(Fault::Syntax, kTrailingCharacters);
}

}  // namespace korvelin::json::detail
