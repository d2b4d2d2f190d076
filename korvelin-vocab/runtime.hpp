#pragma once
// The one rule set for an agent's reasoning effort: which values a runtime
// takes, which it offers in a menu, the rule for a runtime without a fixed
// list, and how an effort read from an agent's own configuration files is
// normalised. A runtime is named by its text ("codex", "claude", "pi" or any
// other id), compared byte for byte: "Codex" is some other runtime. Bytes
// that are not UTF-8 count as control characters.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvelin::vocab::runtime {

// The longest effort text any runtime takes, in bytes.
inline constexpr std::size_t max_reasoning_effort_bytes = 128;

// No effort is valid everywhere. claude and pi take exactly one of their
// listed words (case counts); codex any text of 1 to 128 bytes without a
// control character (its menu does not restrict it); any other runtime the
// custom rule.
bool is_valid_reasoning_effort(std::string_view runtime, std::optional<std::string_view> effort);

// The runtime's menu in its fixed order; empty for a runtime other than
// codex, claude and pi.
std::span<const std::string_view> reasoning_effort_choices(std::string_view runtime);

// At most 128 bytes (an empty text passes) and no control character: the
// rule for a runtime without a fixed list, such as an ACP agent.
bool is_valid_custom_reasoning_effort(std::string_view effort);

// Trims Unicode white space; the rest must be 1 to 128 bytes without a
// control or white-space character. A codex menu word in any ASCII case
// becomes that word; otherwise the text is kept as written when it holds
// only ASCII letters, digits, "-", ".", ":" and "_". None otherwise.
std::optional<std::string> normalize_reasoning_effort(std::string_view text);

}  // namespace korvelin::vocab::runtime
