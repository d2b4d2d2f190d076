#pragma once
// The guard in front of anonymous skill imports: a URL is acceptable only
// when it is https to a public host on port 443, with no credentials in it
// and no query key that carries a secret. It inspects text only (no name is
// resolved, nothing is fetched). Its address classifier also serves every
// other caller that must keep away from local and non-public addresses.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace korvelin::domain::skill_ssrf {

enum class RemoteUrlError : std::uint8_t {
  NotHttps,
  InvalidCharacter,
  InvalidEscape,
  EmptyHost,
  InvalidHost,
  UserInfo,
  InvalidPort,
  LocalName,
  CredentialQuery,
  NonPublicAddress,
};

// The user text that the remote skill import shows for a refusal.
std::string_view remote_url_error_text(RemoteUrlError error);

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint16_t, 8>;

// A domain name in ASCII lower case without a trailing dot, or an address.
struct DomainName {
  std::string name;
  bool operator==(const DomainName&) const = default;
};
using Host = std::variant<DomainName, Ipv4, Ipv6>;

struct RemoteUrl {
  std::string url;  // exactly as received
  Host host;
  bool operator==(const RemoteUrl&) const = default;
};

std::expected<RemoteUrl, RemoteUrlError> check_remote_url(std::string_view url);

// Ok for a public address, else NonPublicAddress.
std::expected<void, RemoteUrlError> classify_ip(const Ipv4& address);
std::expected<void, RemoteUrlError> classify_ip(const Ipv6& address);

bool is_public_ipv4(const Ipv4& address);

}  // namespace korvelin::domain::skill_ssrf
