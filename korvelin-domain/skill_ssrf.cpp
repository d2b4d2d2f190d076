#include "korvelin-domain/skill_ssrf.hpp"

#include "korvelin-support/utf8.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace korvelin::domain::skill_ssrf {
namespace {

namespace utf8 = support::utf8;

constexpr std::string_view kSpecialUseNames[] = {"localhost", "local", "internal", "lan", "home.arpa"};

constexpr std::string_view kCredentialKeys[] = {
    "key",           "sig",           "auth",          "token",           "apikey",
    "secret",        "api_key",       "password",      "id_token",        "signature",
    "access_token",  "private_token", "refresh_token", "client_secret",   "x-amz-signature",
    "x-amz-credential", "x-goog-signature", "x-goog-credential", "x-amz-security-token",
};

std::unexpected<RemoteUrlError> refuse(RemoteUrlError error) { return std::unexpected(error); }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// White space, control characters and backslashes anywhere; bytes that are
// not UTF-8 count as control characters.
bool has_invalid_character(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto c = utf8::decode_next(text, pos);
    if (!c || utf8::is_white_space(*c) || utf8::is_control(*c) || *c == U'\\') return true;
  }
  return false;
}

// Four decimal numbers 0..255 separated by dots, no leading zeros.
std::optional<Ipv4> parse_dotted_quad(std::string_view text) {
  Ipv4 out{};
  std::size_t part = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view number = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (number.empty() || number.size() > 3 || part >= 4) return std::nullopt;
    if (number.size() > 1 && number[0] == '0') return std::nullopt;
    unsigned value = 0;
    for (char c : number) {
      if (!is_digit(c)) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    out[part++] = static_cast<std::uint8_t>(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (part != 4) return std::nullopt;
  return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find('%') != std::string_view::npos) return std::nullopt;
  char buffer[INET6_ADDRSTRLEN] = {};
  std::memcpy(buffer, text.data(), text.size());
  unsigned char bytes[16];
  if (inet_pton(AF_INET6, buffer, bytes) != 1) return std::nullopt;
  Ipv6 out{};
  for (std::size_t i = 0; i < 8; ++i) out[i] = static_cast<std::uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
  return out;
}

Ipv4 last_32_bits(const Ipv6& a) {
  return Ipv4{static_cast<std::uint8_t>(a[6] >> 8), static_cast<std::uint8_t>(a[6] & 0xff),
              static_cast<std::uint8_t>(a[7] >> 8), static_cast<std::uint8_t>(a[7] & 0xff)};
}

std::expected<void, RemoteUrlError> judge(bool is_public) {
  if (is_public) return {};
  return refuse(RemoteUrlError::NonPublicAddress);
}

// True when `prefix_bits` leading bits of `a` equal those of `net`.
bool in_block(const Ipv6& a, const Ipv6& net, unsigned prefix_bits) {
  for (std::size_t i = 0; i < 8 && prefix_bits > 0; ++i) {
    const unsigned bits = std::min(prefix_bits, 16u);
    const std::uint16_t mask = static_cast<std::uint16_t>(0xffff << (16 - bits));
    if ((a[i] & mask) != (net[i] & mask)) return false;
    prefix_bits -= bits;
  }
  return true;
}

std::expected<void, RemoteUrlError> check_domain(std::string_view host) {
  if (host.size() > 253) return refuse(RemoteUrlError::InvalidHost);
  std::size_t start = 0;
  std::string_view last_label;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view label = host.substr(start, dot == std::string_view::npos ? host.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return refuse(RemoteUrlError::InvalidHost);
    }
    for (char c : label) {
      if (!((c >= 'a' && c <= 'z') || is_digit(c) || c == '-')) return refuse(RemoteUrlError::InvalidHost);
    }
    last_label = label;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (host.find('.') == std::string_view::npos) return refuse(RemoteUrlError::LocalName);
  for (std::string_view special : kSpecialUseNames) {
    if (host == special ||
        (host.size() > special.size() && host.ends_with(special) && host[host.size() - special.size() - 1] == '.')) {
      return refuse(RemoteUrlError::LocalName);
    }
  }
  if (std::ranges::all_of(last_label, is_digit)) return refuse(RemoteUrlError::InvalidHost);
  if (last_label.starts_with("0x") && std::ranges::all_of(last_label.substr(2), is_hex)) {
    return refuse(RemoteUrlError::InvalidHost);
  }
  return {};
}

std::expected<void, RemoteUrlError> check_escapes(std::string_view rest) {
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') continue;
    if (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2])) {
      return refuse(RemoteUrlError::InvalidEscape);
    }
    const int byte = hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]);
    if (byte < 0x20 || byte == 0x7f) return refuse(RemoteUrlError::InvalidCharacter);
    i += 2;
  }
  return {};
}

std::expected<void, RemoteUrlError> check_query(std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = query.find_first_of("&;", start);
    const std::string_view field = query.substr(start, end == std::string_view::npos ? query.npos : end - start);
    const std::string_view raw_key = field.substr(0, field.find('='));
    std::string key;
    for (std::size_t i = 0; i < raw_key.size(); ++i) {
      if (raw_key[i] == '+') {
        key.push_back(' ');
      } else if (raw_key[i] == '%') {  // well formed: the escapes were checked before
        key.push_back(static_cast<char>(hex_value(raw_key[i + 1]) * 16 + hex_value(raw_key[i + 2])));
        i += 2;
      } else {
        key.push_back(raw_key[i]);
      }
    }
    if (!utf8::valid(key)) return refuse(RemoteUrlError::InvalidEscape);
    std::string lowered(utf8::trim(key));
    std::ranges::transform(lowered, lowered.begin(), ascii_lower);
    if (std::ranges::find(kCredentialKeys, std::string_view(lowered)) != std::end(kCredentialKeys)) {
      return refuse(RemoteUrlError::CredentialQuery);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

std::string_view remote_url_error_text(RemoteUrlError error) {
  switch (error) {
    case RemoteUrlError::NotHttps: return "公开技能导入仅接受 HTTPS 地址。";
    case RemoteUrlError::UserInfo: return "公开技能导入不接受包含凭据的地址。";
    case RemoteUrlError::CredentialQuery: return "匿名技能导入不接受凭据查询参数。";
    case RemoteUrlError::NonPublicAddress: return "公开技能导入不能访问本地或非公网地址。";
    default: return "公开技能地址无效，请使用公开 GitHub 仓库地址。";
  }
}

bool is_public_ipv4(const Ipv4& a) {
  const std::uint32_t v = (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
  struct Block {
    std::uint32_t net;
    unsigned bits;
  };
  static constexpr Block kBlocks[] = {
      {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
      {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0586300, 24}, {0xC0A80000, 16},
      {0xC6120000, 15}, {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 3},
  };
  for (const Block& b : kBlocks) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - b.bits);
    if ((v & mask) == b.net) return false;
  }
  return true;
}

std::expected<void, RemoteUrlError> classify_ip(const Ipv4& address) { return judge(is_public_ipv4(address)); }

std::expected<void, RemoteUrlError> classify_ip(const Ipv6& a) {
  if (a[0] == 0x0064) {
    const bool nat64 = a[1] == 0xff9b && a[2] == 0 && a[3] == 0 && a[4] == 0 && a[5] == 0;
    return judge(nat64 && is_public_ipv4(last_32_bits(a)));
  }
  if (a[0] == 0) {
    const bool embeds = a[1] == 0 && a[2] == 0 && a[3] == 0 && a[4] == 0 && (a[5] == 0 || a[5] == 0xffff);
    return judge(embeds && is_public_ipv4(last_32_bits(a)));
  }
  if (!in_block(a, Ipv6{0x2000}, 3)) return judge(false);
  if (in_block(a, Ipv6{0x2001}, 23) || in_block(a, Ipv6{0x2001, 0x0db8}, 32) || in_block(a, Ipv6{0x2002}, 16) ||
      in_block(a, Ipv6{0x3ffe}, 16) || in_block(a, Ipv6{0x3fff}, 20)) {
    return judge(false);
  }
  if ((a[4] == 0 || a[4] == 0x0200) && a[5] == 0x5efe) return judge(is_public_ipv4(last_32_bits(a)));
  return {};
}

std::expected<RemoteUrl, RemoteUrlError> check_remote_url(std::string_view url) {
  if (has_invalid_character(url)) return refuse(RemoteUrlError::InvalidCharacter);
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return refuse(RemoteUrlError::NotHttps);
  const std::string_view after = url.substr(kScheme.size());
  const std::size_t authority_end = after.find_first_of("/?#");
  const std::string_view authority = after.substr(0, authority_end);
  const std::string_view rest = authority_end == std::string_view::npos ? std::string_view{} : after.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return refuse(RemoteUrlError::UserInfo);

  Host host;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse(RemoteUrlError::InvalidHost);
    const std::string_view port = authority.substr(close + 1);
    if (!port.empty() && port != ":443") return refuse(RemoteUrlError::InvalidPort);
    const auto address = parse_ipv6(authority.substr(1, close - 1));
    if (!address) return refuse(RemoteUrlError::InvalidHost);
    if (auto ok = classify_ip(*address); !ok) return std::unexpected(ok.error());
    host = *address;
  } else {
    const std::size_t colon = authority.find(':');
    std::string name(authority.substr(0, colon));
    if (name.empty()) return refuse(RemoteUrlError::EmptyHost);
    if (colon != std::string_view::npos && authority.substr(colon) != ":443") return refuse(RemoteUrlError::InvalidPort);
    if (name.ends_with('.')) name.pop_back();
    std::ranges::transform(name, name.begin(), ascii_lower);
    if (const auto quad = parse_dotted_quad(name)) {
      if (auto ok = classify_ip(*quad); !ok) return std::unexpected(ok.error());
      host = *quad;
    } else {
      if (auto ok = check_domain(name); !ok) return std::unexpected(ok.error());
      host = DomainName{std::move(name)};
    }
  }

  if (auto ok = check_escapes(rest); !ok) return std::unexpected(ok.error());
  const std::size_t fragment = rest.find('#');
  const std::string_view before_fragment = rest.substr(0, fragment);
  if (const std::size_t question = before_fragment.find('?'); question != std::string_view::npos) {
    if (auto ok = check_query(before_fragment.substr(question + 1)); !ok) return std::unexpected(ok.error());
  }
  return RemoteUrl{std::string(url), std::move(host)};
}

}  // namespace korvelin::domain::skill_ssrf
