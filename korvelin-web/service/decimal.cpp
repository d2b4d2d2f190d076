#include "korvelin-web/service/decimal.hpp"

#include <limits>

namespace korvelin::web::service {

std::optional<std::uint64_t> parse_canonical_u64(std::string_view text, bool allow_plus) {
  if (allow_plus && !text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::expected<std::uint64_t, ServiceError> parse_decimal_id(std::string_view text) {
  if (auto value = parse_canonical_u64(text, true)) return *value;
  return std::unexpected(ServiceError::InvalidRequest);
}

}  // namespace korvelin::web::service
