// Where a failure is reported: line and column for text, the member path
// for request bodies and queries, the end of a buffered value for members
// set aside, and neither for parsed values. The request-body cases are the
// reading rules' own edge cases, word for word.
#include "json_engine_fixture.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace fixture;

template <class T>
std::string failure(const json::Decoded<T>& got) {
  return got.has_value() ? "read" : got.error().text();
}

TEST(JsonEnginePositions, RequestBodyEdgeCases) {
  struct Case {
    std::string_view body;
    std::string_view text;
    json::Fault fault;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", json::Fault::Syntax},
      {"{\"command_id\":\"a\"} x", "trailing characters at line 1 column 20", json::Fault::Syntax},
      {R"([])", "invalid length 0, expected struct Assemble with 1 element at line 1 column 2", json::Fault::Data},
      {R"(["a","b"])", "trailing characters at line 1 column 5", json::Fault::Syntax},
      {R"({"command_id":"a","command_id":"b"})", "duplicate field `command_id` at line 1 column 30", json::Fault::Data},
      {R"({"command_id":"a","extra":1})", "extra: unknown field `extra`, expected `command_id` at line 1 column 25",
       json::Fault::Data},
      {R"({"command_id":"ab)", "command_id: EOF while parsing a string at line 1 column 17", json::Fault::Syntax},
      {R"({"command_id":5})", "command_id: invalid type: integer `5`, expected a string at line 1 column 15",
       json::Fault::Data},
  };
  for (const Case& c : cases) {
    const auto got = json::from_body<Assemble>(c.body);
    ASSERT_FALSE(got.has_value()) << c.body;
    EXPECT_EQ(got.error().text(), c.text) << c.body;
    EXPECT_EQ(got.error().fault, c.fault) << c.body;
  }
  EXPECT_EQ(json::from_body<Assemble>("{\"command_id\":\"a\"}  \r\n\t\n").value().command_id, "a");
  EXPECT_EQ(json::from_body<Assemble>(R"(["a"])").value(), json::from_body<Assemble>(R"({"command_id":"a"})").value());

  EXPECT_EQ(failure(json::from_body<Small>(R"({"value":256})")),
            "value: invalid value: integer `256`, expected u8 at line 1 column 12");
  EXPECT_EQ(failure(json::from_body<Small>(R"({"value":-1})")),
            "value: invalid value: integer `-1`, expected u8 at line 1 column 11");
  EXPECT_EQ(failure(json::from_body<Small>(R"({"value":1.0})")),
            "value: invalid type: floating point `1.0`, expected u8 at line 1 column 12");
  EXPECT_EQ(json::from_body<Small>(R"({"value":255})").value().value, 255);
}

TEST(JsonEnginePositions, EscapedKeysNameTheSameMembers) {
  // A key with an escape is decoded before it is matched, and a refusal of
  // it stands just after its closing quote.
  EXPECT_EQ(json::from_body<Assemble>(R"({"command\u005fid":"a"})").value().command_id, "a");
  EXPECT_EQ(failure(json::from_body<Assemble>(R"({"command_id":"a","command\u005fid":"b"})")),
            "duplicate field `command_id` at line 1 column 35");
  EXPECT_EQ(failure(json::from_body<Assemble>(R"({"command_id":"a","e\u0078tra":1})")),
            "extra: unknown field `extra`, expected `command_id` at line 1 column 30");
}

TEST(JsonEnginePositions, PathsLeadToTheInnermostFailure) {
  struct Case {
    std::string_view body;
    std::string_view text;
  };
  const Case cases[] = {
      {R"({"preferences":{"members":{"codex":{"enabled":1}}}})",
       "preferences.members.codex.enabled: invalid type: integer `1`, expected a boolean at line 1 column 47"},
      {R"({"preferences":{"members":{"codex":{"enabled":tru}}}})",
       "preferences.members.codex.enabled: expected ident at line 1 column 50"},
      // a missing member carries the path of its record
      {R"({"preferences":{"members":{"codex":{}}}})",
       "preferences.members.codex: missing field `enabled` at line 1 column 37"},
      {R"({"preferences":{"members":{}},"instance_ids":["a",7]})",
       "instance_ids[1]: invalid type: integer `7`, expected a string at line 1 column 51"},
      {R"([5])", "[0]: invalid type: integer `5`, expected struct Preferences at line 1 column 2"},
      {R"({"preferences":{"members":{}},"retry":["a"]})",
       "retry: invalid length 1, expected a tuple of size 2 at line 1 column 43"},
      {"{\"preferences\":\n{\"members\":\n{\"é\":{\"enabled\":null}}}}",
       "preferences.members.é.enabled: invalid type: null, expected a boolean at line 3 column 20"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(json::from_body<Settings>(c.body)), c.text) << c.body;

  // Stored text has the position but no path; a parsed value has neither.
  const std::string_view bad = R"({"preferences":{"members":{"codex":{"enabled":1}}}})";
  EXPECT_EQ(failure(json::from_text<Settings>(bad)),
            "invalid type: integer `1`, expected a boolean at line 1 column 47");
  EXPECT_EQ(failure(json::from_value<Settings>(json::parse_value(bad).value())),
            "invalid type: integer `1`, expected a boolean");
}

TEST(JsonEnginePositions, SetAsideMembersFailWhereTheirValueEnded) {
  EXPECT_EQ(failure(json::from_body<Shapes>(R"({"target":"NewRun","shape":{"kind":"circle","radius":"x"}})")),
            R"(shape.circle.radius: invalid type: string "x", expected u32 at line 1 column 57)");
  EXPECT_EQ(failure(json::from_body<Shapes>(R"({"target":"NewRun","shape":{"kind":"circle","radius":3,"x":1}})")),
            "shape.circle.x: unknown field `x`, expected `radius` or `colour` at line 1 column 61");
  EXPECT_EQ(failure(json::from_body<Shapes>(R"({"target":{"Move":{"from":"a","to":-1}},"shape":{"kind":"dot"}})")),
            "target.Move.to: invalid value: integer `-1`, expected u32 at line 1 column 37");
  // flattened members are set aside until the object has closed
  EXPECT_EQ(failure(json::from_body<Report>(R"({"id":"r","size":"big"})")),
            R"(size: invalid type: string "big", expected u32 at line 1 column 23)");
}

TEST(JsonEnginePositions, QueryStrings) {
  struct Case {
    std::string_view query;
    std::string_view text;
  };
  const Case refused[] = {
      {"limit=", "limit: cannot parse integer from empty string"},
      {"limit=-1", "limit: invalid digit found in string"},
      {"limit=+5", "limit: invalid digit found in string"},  // "+" is a space
      {"limit=1x", "limit: invalid digit found in string"},
      {"limit=+", "limit: invalid digit found in string"},
      {"limit=4294967296", "limit: number too large to fit in target type"},
      {"limit=1&limit=2", "duplicate field `limit`"},
      {"cursor=a", "missing field `limit`"},
      {"", "missing field `limit`"},
      {"limit=1&Limit=2", "Limit: unknown field `Limit`, expected one of `limit`, `cursor`, `all`, `offset`"},
      {"limit=1&all=yes", "all: provided string was not `true` or `false`"},
      {"limit=1&all=", "all: provided string was not `true` or `false`"},
      {"limit=1&offset=-9223372036854775809", "offset: number too small to fit in target type"},
      {"limit=1&offset=", "offset: cannot parse integer from empty string"},
  };
  for (const Case& c : refused) EXPECT_EQ(failure(json::from_query<Page>(c.query)), c.text) << c.query;

  struct Read {
    std::string_view query;
    Page page;
  };
  const Read reads[] = {
      {"limit=%2B5", Page{5, std::nullopt, false, std::nullopt}},
      {"&&limit=5&", Page{5, std::nullopt, false, std::nullopt}},
      {"limit=0&cursor=&all=true&offset=-3", Page{0, "", true, -3}},
      {"cursor=a+b%2Bc%zz%e4%bd%a0%ff&limit=1", Page{1, "a b+c%zz\u4f60\ufffd", false, std::nullopt}},
      {"limit=1&cursor", Page{1, "", false, std::nullopt}},
  };
  // A query is one object of texts: nothing else reads from it.
  EXPECT_EQ(failure(json::from_query<std::uint32_t>("x=1")), "invalid type: map, expected u32");
  EXPECT_EQ(failure(json::from_query<std::vector<std::string>>("x=1")), "invalid type: map, expected a sequence");
  EXPECT_EQ(failure(json::from_query<Settings>("preferences=1")),
            R"(preferences: invalid type: string "1", expected struct Preferences)");

  for (const Read& r : reads) {
    const auto got = json::from_query<Page>(r.query);
    ASSERT_TRUE(got.has_value()) << r.query << ": " << got.error().text();
    EXPECT_EQ(*got, r.page) << r.query;
  }
}

// Counting the record itself as level 1, values may open 127 levels;
// opening the 128th is refused, also inside a value that is buffered.
TEST(JsonEnginePositions, NestingLimit) {
  const auto nested = [](int arrays) {
    return R"({"data":)" + std::string(static_cast<std::size_t>(arrays), '[') +
           std::string(static_cast<std::size_t>(arrays), ']') + "}";
  };
  EXPECT_TRUE(json::from_body<Deep>(nested(126)).has_value());
  const auto deep = json::from_body<Deep>(nested(127));
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  EXPECT_EQ(deep.error().fault, json::Fault::Syntax);
  EXPECT_EQ(deep.error().path, (std::vector<json::PathSeg>{{"data", 0, false}}));

  EXPECT_TRUE(json::from_text<Boxed<Deep>>(boxed(nested(126))).has_value());
  EXPECT_EQ(json::from_text<Boxed<Deep>>(boxed(nested(127))).error().message, "recursion limit exceeded");
  // A parsed value is held to the same limit.
  EXPECT_EQ(json::from_value<Boxed<Deep>>(json::parse_value(boxed(nested(126))).value()).has_value(), true);

  // A bracket where a text is expected is refused without being entered.
  const std::string brackets = R"({"command_id":)" + std::string(1000, '[');
  EXPECT_EQ(json::from_text<Assemble>(brackets).error().message, "invalid type: sequence, expected a string");

  json::ReadLimits tight;
  tight.max_depth = 2;
  EXPECT_TRUE(json::from_text<Deep>(nested(1), tight).has_value());
  EXPECT_EQ(json::from_text<Deep>(nested(2), tight).error().message, "recursion limit exceeded");
}

TEST(JsonEnginePositions, ByteLimit) {
  json::ReadLimits limits;
  limits.max_bytes = 18;
  EXPECT_TRUE(json::from_body<Assemble>(R"({"command_id":"a"})", limits).has_value());
  const auto over = json::from_body<Assemble>(R"({"command_id":"ab"})", limits);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().fault, json::Fault::TooLarge);
}

}  // namespace
