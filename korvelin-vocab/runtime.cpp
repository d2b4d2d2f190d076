#include "korvelin-vocab/runtime.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "korvelin-support/utf8.hpp"

namespace korvelin::vocab::runtime {
namespace {

namespace utf8 = support::utf8;

constexpr std::array<std::string_view, 5> claude_efforts{"low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 7> pi_efforts{"off", "minimal", "low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 9> codex_efforts{"none", "minimal", "low",   "medium",    "high",
                                                        "xhigh", "max",     "ultra", "persistent"};

// True when every character passes `accept`; bytes that are not UTF-8 fail.
template <class Accept>
bool all_characters(std::string_view text, Accept accept) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto c = utf8::decode_next(text, pos);
    if (!c || !accept(*c)) return false;
  }
  return true;
}

bool free_of_controls(std::string_view text) {
  return all_characters(text, [](char32_t c) { return !utf8::is_control(c); });
}

bool listed(std::span<const std::string_view> words, std::string_view effort) {
  return std::ranges::find(words, effort) != words.end();
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(a, b, {}, lower, lower);
}

bool plain_effort_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

}  // namespace

bool is_valid_custom_reasoning_effort(std::string_view effort) {
  return effort.size() <= max_reasoning_effort_bytes && free_of_controls(effort);
}

bool is_valid_reasoning_effort(std::string_view runtime, std::optional<std::string_view> effort) {
  if (!effort) return true;
  if (runtime == "claude") return listed(claude_efforts, *effort);
  if (runtime == "pi") return listed(pi_efforts, *effort);
  if (runtime == "codex") return !effort->empty() && is_valid_custom_reasoning_effort(*effort);
  return is_valid_custom_reasoning_effort(*effort);
}

std::span<const std::string_view> reasoning_effort_choices(std::string_view runtime) {
  if (runtime == "codex") return codex_efforts;
  if (runtime == "claude") return claude_efforts;
  if (runtime == "pi") return pi_efforts;
  return {};
}

std::optional<std::string> normalize_reasoning_effort(std::string_view text) {
  const std::string_view trimmed = utf8::trim(text);
  if (trimmed.empty() || trimmed.size() > max_reasoning_effort_bytes) return std::nullopt;
  if (!all_characters(trimmed, [](char32_t c) { return !utf8::is_control(c) && !utf8::is_white_space(c); })) {
    return std::nullopt;
  }
  for (const std::string_view word : codex_efforts) {
    if (equal_ignoring_ascii_case(trimmed, word)) return std::string(word);
  }
  if (!std::ranges::all_of(trimmed, plain_effort_byte)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace korvelin::vocab::runtime
