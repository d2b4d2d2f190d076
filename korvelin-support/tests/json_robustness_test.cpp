#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

#include "korvelin-support/json/value.hpp"

// Damaged texts must either read or fail with a syntax error and a position,
// never crash or trip the sanitizers. What does read must survive writing
// and reading again unchanged.

namespace json = korvelin::json;

namespace {

const std::string_view kDocuments[] = {
    R"({"id":"r-1","n":[0,-1,18446744073709551615,-9223372036854775808,2.5e-3,1E+20,-0.0],"ok":true,"none":null})",
    R"([[[{"a":[[],{}]}]],{"deep":{"er":{"est":[1,[2,[3,[4]]]]}}}])",
    "{\"text\":\"tab\\t quote\\\" slash\\/ back\\\\ \\u00e9\\uD83D\\uDE00 中文 😀\",\"ctl\":\"\\u001f\\b\\f\\n\\r\"}",
    " [ 1 , \"x\" , { \"k\" : [ true , false ] } ]\n",
    R"("just a string with \\ and \" inside")",
    "-12345.6789e-10",
};

void check_reads_or_fails_cleanly(std::string_view text) {
  const auto value = json::parse_value(text);
  if (!value) {
    EXPECT_FALSE(value.error().message.empty());
    EXPECT_EQ(value.error().fault, json::Fault::Syntax) << value.error().text();
    ASSERT_TRUE(value.error().at.has_value());
    EXPECT_GE(value.error().at->line, 1u);
    return;
  }
  const std::string written = json::dump(*value);
  const auto again = json::parse_value(written);
  ASSERT_TRUE(again) << written << ": " << again.error().text();
  EXPECT_TRUE(json::strict_equal(*value, *again)) << written;
  EXPECT_EQ(json::dump(*again), written);
}

}  // namespace

TEST(JsonRobustness, EveryPrefixReadsOrFails) {
  for (std::string_view document : kDocuments) {
    ASSERT_TRUE(json::parse_value(document)) << document;
    for (std::size_t length = 0; length < document.size(); ++length) {
      SCOPED_TRACE(std::string(document.substr(0, length)));
      check_reads_or_fails_cleanly(document.substr(0, length));
    }
  }
}

TEST(JsonRobustness, SingleByteChangesReadOrFail) {
  // Structural characters, escape letters and UTF-8 lead and continuation
  // bytes find more paths than uniformly random bytes.
  constexpr std::string_view kInteresting = "{}[]\",:\\/ \t\n-+.0159eEuDnt\x01\x1f\x7f\x80\xbf\xc0\xc3\xe4\xed\xf0\xf4\xff";
  std::mt19937 random(20240611);
  for (std::string_view document : kDocuments) {
    std::uniform_int_distribution<std::size_t> where(0, document.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, kInteresting.size() - 1);
    for (int round = 0; round < 2000; ++round) {
      std::string changed(document);
      const std::size_t at = where(random);
      changed[at] = round % 2 == 0 ? kInteresting[pick(random)] : static_cast<char>(byte(random));
      if (round % 5 == 0) changed.erase(where(random) % changed.size(), 1);
      SCOPED_TRACE(changed);
      check_reads_or_fails_cleanly(changed);
    }
  }
}
