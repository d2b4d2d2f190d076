#include "korvelin-domain/skill_ssrf.hpp"

#include <gtest/gtest.h>

namespace {
using namespace korvelin::domain::skill_ssrf;
using E = RemoteUrlError;

TEST(SkillUrlGuard, RefusesEachKindInOrder) {
  struct Row {
    const char* url;
    E expected;
  };
  const Row rows[] = {
      {"HTTPS://github.com/a/b", E::NotHttps},
      {"http://github.com/a/b", E::NotHttps},
      {"github.com/a/b", E::NotHttps},
      {"http://github.com/a b", E::InvalidCharacter},  // characters before the scheme
      {"https://github.com/a\tb", E::InvalidCharacter},
      {"https://github.com\\a", E::InvalidCharacter},
      {"https://u:p@github.com/a", E::UserInfo},
      {"https://github.com:8443/a", E::InvalidPort},
      {"https://github.com:80/a", E::InvalidPort},
      {"https://github.com:/a", E::InvalidPort},
      {"https://github.com:0443/a", E::InvalidPort},
      {"https://github.com:4431/a", E::InvalidPort},
      {"https://:443/a", E::EmptyHost},
      {"https:///a", E::EmptyHost},
      {"https://./a", E::InvalidHost},
      {"https://git..hub.com/a", E::InvalidHost},
      {"https://-git.com/a", E::InvalidHost},
      {"https://gi_t.com/a", E::InvalidHost},
      {"https://github/a", E::LocalName},
      {"https://printer.LOCAL/a", E::LocalName},
      {"https://a.home.arpa/a", E::LocalName},
      {"https://LocalHost/a", E::LocalName},
      {"https://localhost:443/a", E::LocalName},
      {"https://1.2.3/a", E::InvalidHost},
      {"https://1.2.3.04/a", E::InvalidHost},
      {"https://a.0x1f/a", E::InvalidHost},
      {"https://a.0x/a", E::InvalidHost},
      {"https://127.0.0.1/a", E::NonPublicAddress},
      {"https://10.1.2.3/a", E::NonPublicAddress},
      {"https://100.64.0.1/a", E::NonPublicAddress},
      {"https://169.254.169.254/a", E::NonPublicAddress},
      {"https://172.31.255.255/a", E::NonPublicAddress},
      {"https://192.168.1.1/a", E::NonPublicAddress},
      {"https://198.19.0.1/a", E::NonPublicAddress},
      {"https://203.0.113.9/a", E::NonPublicAddress},
      {"https://224.0.0.1/a", E::NonPublicAddress},
      {"https://255.255.255.255/a", E::NonPublicAddress},
      {"https://0.0.0.0/a", E::NonPublicAddress},
      {"https://[::1]/a", E::NonPublicAddress},
      {"https://[::ffff:192.168.0.1]/a", E::NonPublicAddress},
      {"https://[fd00::1]/a", E::NonPublicAddress},
      {"https://[fe80::1]/a", E::NonPublicAddress},
      {"https://[2001:db8::1]/a", E::NonPublicAddress},
      {"https://[2002::1]/a", E::NonPublicAddress},
      {"https://[64:ff9b::10.0.0.1]/a", E::NonPublicAddress},
      {"https://[2600::5efe:10.0.0.1]/a", E::NonPublicAddress},
      {"https://[::1", E::InvalidHost},
      {"https://[fe80::1%eth0]/a", E::InvalidHost},
      {"https://[2600::1]:80/a", E::InvalidPort},
      {"https://github.com/a%0a", E::InvalidCharacter},
      {"https://github.com/a%7F", E::InvalidCharacter},
      {"https://github.com/a%zz", E::InvalidEscape},
      {"https://github.com/a%4", E::InvalidEscape},
      {"https://github.com/a?token=x", E::CredentialQuery},
      {"https://github.com/a?x=1&API_KEY=x", E::CredentialQuery},
      {"https://github.com/a?x=1;X-Amz-Signature=x", E::CredentialQuery},
      {"https://github.com/a?%74oken=x", E::CredentialQuery},
      {"https://github.com/a?+token+=x", E::CredentialQuery},
      {"https://github.com/a?secret", E::CredentialQuery},
      {"https://github.com/a?%E9=x", E::InvalidEscape},
  };
  for (const Row& row : rows) {
    const auto got = check_remote_url(row.url);
    ASSERT_FALSE(got.has_value()) << row.url;
    EXPECT_EQ(got.error(), row.expected) << row.url;
  }
}

TEST(SkillUrlGuard, AcceptsPublicHosts) {
  struct Row {
    const char* url;
    Host host;
  };
  const Row rows[] = {
      {"https://GitHub.com./a/b", DomainName{"github.com"}},
      {"https://github.com:443/a@b", DomainName{"github.com"}},
      {"https://github.com", DomainName{"github.com"}},
      {"https://github.com/a?tokens=x&x-amz-other=1&q=token#token=1", DomainName{"github.com"}},
      {"https://github.com/a?q=ghp_secretvalue", DomainName{"github.com"}},
      {"https://8.8.8.8/a", Ipv4{8, 8, 8, 8}},
      {"https://[2606:4700::1111]:443/a", Ipv6{0x2606, 0x4700, 0, 0, 0, 0, 0, 0x1111}},
      {"https://[::ffff:8.8.4.4]/a", Ipv6{0, 0, 0, 0, 0, 0xffff, 0x0808, 0x0404}},
  };
  for (const Row& row : rows) {
    const auto got = check_remote_url(row.url);
    ASSERT_TRUE(got.has_value()) << row.url;
    EXPECT_EQ(got->url, row.url);
    EXPECT_EQ(got->host, row.host) << row.url;
  }
}

TEST(SkillUrlGuard, TextsPerKind) {
  EXPECT_EQ(remote_url_error_text(E::NotHttps), "公开技能导入仅接受 HTTPS 地址。");
  EXPECT_EQ(remote_url_error_text(E::NonPublicAddress), "公开技能导入不能访问本地或非公网地址。");
  EXPECT_EQ(remote_url_error_text(E::LocalName), "公开技能地址无效，请使用公开 GitHub 仓库地址。");
  EXPECT_TRUE(is_public_ipv4({100, 128, 0, 1}));
  EXPECT_FALSE(is_public_ipv4({100, 127, 255, 255}));
  EXPECT_TRUE(is_public_ipv4({223, 255, 255, 255}));
}

}  // namespace
