#pragma once
// The browser network proxy's view of its upstream proxy setting. The
// upstream proxy URL may carry a user name and a password, percent-encoded
// as in any URL; `decode_credential` turns one of the two halves into the
// plain text the setting keeps.
#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace korvelin::web::browser_proxy {

// Every refusal of the proxy setting: an input/output error of kind
// "permission denied" with a text that the browser launch reports as it is.
struct ProxySettingError {
  std::errc kind = std::errc::permission_denied;
  std::string message;

  bool operator==(const ProxySettingError&) const = default;
};

inline constexpr std::string_view kInvalidCredentials = "invalid proxy credentials";

// Percent-decodes one half of a URL's user information in a single pass: a
// "%" with two hex digits becomes that byte, every other byte (a "+" and a
// malformed escape included) is kept, and no byte is scanned twice. The
// decoded bytes must be strict UTF-8, else "invalid proxy credentials". The
// result is always a new text, even when nothing was decoded.
std::expected<std::string, ProxySettingError> decode_credential(std::string_view encoded);

}  // namespace korvelin::web::browser_proxy
