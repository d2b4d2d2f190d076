#pragma once
// UTF-8 validation and decoding, Unicode White_Space and control characters,
// and cutting text at a byte budget without splitting a character.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin::support::utf8 {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid(std::string_view text);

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
