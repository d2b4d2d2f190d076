#pragma once
// UTF-8 validation and decoding, Unicode White_Space and control characters,
// and cutting text at a byte budget without splitting a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvelin::support::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

// The byte length (1 to 4) of the well-formed character that starts at
// `pos`, or 0 when none does (a stray continuation byte, an overlong form, a
// surrogate, a value above U+10FFFF, or a character cut off by the end).
// Inline because the JSON reader and writer call it for every non-ASCII
// character they pass.
inline std::size_t sequence_length(std::string_view text, std::size_t pos) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
  const std::size_t left = text.size() - pos;
  const unsigned b0 = p[0];
  auto continuation = [p](std::size_t k) { return (p[k] & 0xC0U) == 0x80U; };
  if (b0 < 0x80) return 1;
  if (b0 < 0xC2) return 0;  // a continuation byte, or the lead of an overlong pair
  if (b0 < 0xE0) return left >= 2 && continuation(1) ? 2 : 0;
  if (b0 < 0xF0) {
    if (left < 3 || !continuation(1) || !continuation(2)) return 0;
    if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (b0 == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
    return 3;
  }
  if (b0 > 0xF4 || left < 4 || !continuation(1) || !continuation(2) || !continuation(3)) return 0;
  if (b0 == 0xF0 && p[1] < 0x90) return 0;   // overlong
  if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
  return 4;
}

// A text that has passed a UTF-8 check, so that whoever receives it (an
// SQLite bind) need not check it again. Made by `check`, or by a writer that
// checked every byte it put into the text as it wrote it.
class CheckedText {
 public:
  static std::optional<CheckedText> check(std::string text) {
    if (!valid(text)) return std::nullopt;
    return CheckedText(std::move(text));
  }
  // For producers that checked each piece while building the text.
  static CheckedText already_checked(std::string text) { return CheckedText(std::move(text)); }

  std::string_view view() const { return text_; }
  const std::string& str() const { return text_; }
  std::string take() && { return std::move(text_); }

 private:
  explicit CheckedText(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Decodes the scalar value at `pos` and advances `pos` past it; none (and
// `pos` unchanged) on an invalid or truncated sequence.
std::optional<char32_t> decode_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a scalar value (surrogates and values above
// U+10FFFF are the caller's fault and are written as U+FFFD).
void append(std::string& out, char32_t c);

// Unicode's White_Space property: U+0009–000D, 0020, 0085, 00A0, 1680,
// 2000–200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c);
// C0 and C1 control characters and DEL: U+0000–001F, U+007F–009F.
bool is_control(char32_t c);

// True when `text` is empty or holds only White_Space characters. Invalid
// UTF-8 is never blank.
bool is_blank(std::string_view text);
// Removes leading and trailing White_Space characters.
std::string_view trim(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that ends on a character
// boundary (for valid UTF-8; an invalid tail byte counts as one character).
std::string_view cut_at_byte_budget(std::string_view text, std::size_t max_bytes);

// Number of scalar values; invalid bytes count one each.
std::size_t char_count(std::string_view text);

}  // namespace korvelin::support::utf8
