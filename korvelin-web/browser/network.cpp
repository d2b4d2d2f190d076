#include "korvelin-web/browser/network.hpp"

#include <optional>

#include "korvelin-support/utf8.hpp"

namespace korvelin::web::browser_proxy {
namespace {

std::optional<unsigned> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

}  // namespace

std::expected<std::string, ProxySettingError> decode_credential(std::string_view encoded) {
  std::string decoded;
  decoded.reserve(encoded.size());
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size()) {
      const auto high = hex_digit(encoded[i + 1]);
      const auto low = hex_digit(encoded[i + 2]);
      if (high && low) {
        decoded.push_back(static_cast<char>(*high * 16 + *low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(encoded[i]);
  }
  if (!support::utf8::valid(decoded)) {
    return std::unexpected(ProxySettingError{std::errc::permission_denied, std::string(kInvalidCredentials)});
  }
  return decoded;
}

}  // namespace korvelin::web::browser_proxy
