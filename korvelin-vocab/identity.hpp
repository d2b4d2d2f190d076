#pragma once
// The strict identifier check: what may serve as the id of a task, run,
// command, instance, session and every other record. No length limit of its
// own; most callers add `max_id_bytes` (see `is_valid_id`).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

namespace korvelin::vocab::identity {

enum class IdentifierError : std::uint8_t { Empty, Whitespace, ControlCharacter };

// "Empty", "Whitespace" or "ControlCharacter".
std::string_view identifier_error_name(IdentifierError error);

// In this order: an empty text is `Empty`; a control character anywhere
// (U+0000–001F, U+007F–009F; tab and line feed included) is
// `ControlCharacter`, found by a pass over the whole text before white space
// is looked at; a White_Space character anywhere is `Whitespace`. Any other
// character is allowed. Bytes that are not UTF-8 count as control characters.
std::expected<void, IdentifierError> check(std::string_view text);

// The bound that most callers put on identifiers: UTF-8 length in bytes.
inline constexpr std::size_t max_id_bytes = 512;

// At most `max_id_bytes` and passing `check`: the usual test of an id that
// arrives from a request, a tool call or a stored record.
bool is_valid_id(std::string_view text);

}  // namespace korvelin::vocab::identity
