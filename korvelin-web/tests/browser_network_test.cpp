#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "korvelin-web/browser/network.hpp"

namespace korvelin::web::browser_proxy {
namespace {

TEST(ProxyCredentials, DecodesEscapesInOnePass) {
  struct Row {
    std::string_view encoded;
    std::string_view decoded;
  };
  const Row rows[] = {
      {"", ""},
      {"plain-user", "plain-user"},
      {"%7e", "~"},
      {"%7E", "~"},
      {"%c3%A9", "\xC3\xA9"},  // é, digits of either case
      {"%41", "A"},
      {"%2541", "%41"},  // no second pass over a decoded "%"
      {"%%41", "%A"},
      {"50%", "50%"},  // a "%" at the end is kept
      {"ab%4", "ab%4"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"a+b", "a+b"},  // "+" is not a space
      {"%40", "@"},
      {"%3A", ":"},
      {"%0A", "\n"},  // decodes; the caller refuses control characters
      {"p%C3%A4ss%20word", "p\xC3\xA4ss word"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.encoded));
    const auto got = decode_credential(row.encoded);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, row.decoded);
  }
}

TEST(ProxyCredentials, RefusesEscapesThatAreNotUtf8) {
  for (std::string_view encoded : {"%FF", "%C3", "x%C3", "%C0%AF", "%ED%A0%80", "%F4%90%80%80"}) {
    SCOPED_TRACE(std::string(encoded));
    const auto got = decode_credential(encoded);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, std::errc::permission_denied);
    EXPECT_EQ(got.error().message, "invalid proxy credentials");
  }
}

}  // namespace
}  // namespace korvelin::web::browser_proxy
