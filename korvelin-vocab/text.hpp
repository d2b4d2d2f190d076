#pragma once
// Two text predicates that the collaboration library applies to outside
// text. Each call site uses the one its rule names:
// - `checked_from_str` / `checked_from_string`: the strict identifier rule
//   (`identity::check`), returning an owned, unchanged copy;
// - `check_text`: the loose "checked text" rule (not empty, not only white
//   space, no control character), used for request ids and free texts.
// Neither bounds the length: callers test their byte limit first.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "korvelin-vocab/identity.hpp"

namespace korvelin::vocab::text {

// An owned copy of `text` when it passes `identity::check`, else the check's
// error. Nothing is trimmed, folded or normalised.
std::expected<std::string, identity::IdentifierError> checked_from_str(std::string_view text);
// The same for a caller that keeps its own string; `text` is left as it was.
std::expected<std::string, identity::IdentifierError> checked_from_string(const std::string& text);

enum class TextError : std::uint8_t { Empty, ControlCharacter, Blank };

// "Empty", "ControlCharacter" or "Blank".
std::string_view text_error_name(TextError error);

// In this order: an empty text is `Empty`; a control character anywhere
// (U+0000–001F, U+007F–009F, tab and line feed included) is
// `ControlCharacter`; a text made only of White_Space is `Blank`. Inner and
// surrounding spaces are allowed. Bytes that are not UTF-8 count as control
// characters.
std::expected<void, TextError> check_text(std::string_view text);

}  // namespace korvelin::vocab::text
