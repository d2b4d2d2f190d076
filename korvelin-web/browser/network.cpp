#include "korvelin-web/browser/network.hpp"

#include "korvelin-support/utf8.hpp"
#include "korvelin-web/server/http.hpp"

namespace korvelin::web::browser_proxy {

std::expected<std::string, ProxySettingError> decode_credential(std::string_view encoded) {
  // The same single pass as a URL path segment: "+" stays, a malformed
  // escape is kept as it is.
  std::string decoded = server::percent_decode(encoded);
  if (!support::utf8::valid(decoded)) {
    return std::unexpected(ProxySettingError{std::errc::permission_denied, std::string(kInvalidCredentials)});
  }
  return decoded;
}

}  // namespace korvelin::web::browser_proxy
