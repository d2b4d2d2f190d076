#include "korvelin-vocab/version_text.hpp"

#include <algorithm>
#include <charconv>

namespace korvelin::vocab::records {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::expected<std::uint64_t, ApplicationError> parse_plain_version_text(std::string_view text) {
  // Every byte is looked at before any value is formed, so a sign, a space
  // or a stray byte is refused whatever the digits around it.
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) {
    return std::unexpected(ApplicationError::InvalidInput);
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > max_version) {
    return std::unexpected(ApplicationError::InvalidInput);
  }
  return value;
}

std::expected<std::uint64_t, ApplicationError> parse_version_text(std::string_view text) {
  // Canonical means the text is what formatting its value gives back: with
  // digits only and a non-zero value, that is exactly "no leading zero".
  if (!text.empty() && text.front() == '0') return std::unexpected(ApplicationError::InvalidInput);
  return parse_plain_version_text(text);
}

std::expected<std::string, ApplicationError> format_next_version(std::uint64_t current) {
  if (current >= max_version) return std::unexpected(ApplicationError::InvalidInput);
  return std::to_string(current + 1);
}

}  // namespace korvelin::vocab::records
