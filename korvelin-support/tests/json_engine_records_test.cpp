// Records through every kind of input: the rule tables say, per input, what
// JSON text, a parsed value, buffered content (the record behind an
// internal tag) and a request body make of it. Where the kinds differ is
// the point of most rows.
#include "json_engine_fixture.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
using namespace fixture;
namespace jt = korvelin::json::testing;

// ------------------------------------------------------------------ shapes, names, presence

TEST(JsonEngineRecords, TwoShapesAndNothingElse) {
  static constexpr KindRow rows[] = {
      {R"({"name":"n","colour":"Red"})", kOk},
      {R"(["n",null,0,null,false,true,[],"Red",[],{},{},0,0])", kOk},
      {R"("n")", R"(invalid type: string "n", expected struct Probe)", kSame, kNotRecord},
      {"5", "invalid type: integer `5`, expected struct Probe", kSame, kNotRecord},
      {"-2.5", "invalid type: floating point `-2.5`, expected struct Probe", kSame, kNotRecord},
      {"null", "invalid type: null, expected struct Probe", kSame, kNotRecord},
      {"true", "invalid type: boolean `true`, expected struct Probe", kSame, kNotRecord},
  };
  check_kinds<Probe>(rows);
}

TEST(JsonEngineRecords, NamesAreExactAndUndeclaredOnesFollowTheRecord) {
  static constexpr KindRow probe_rows[] = {
      {R"({"name":"n","colour":"Red","Name":"x"})",
       "unknown field `Name`, expected one of `name`, `note`, `level`, `limit`, `archived`, `enabled`, `tags`, "
       "`colour`, `labels`, `counts`, `slots`, `size`, `delta`"},
      {R"({"x":1})", "unknown field `x`, expected one of `name`, `note`, `level`, `limit`, `archived`, `enabled`, "
                     "`tags`, `colour`, `labels`, `counts`, `slots`, `size`, `delta`"},
  };
  check_kinds<Probe>(probe_rows);
  static constexpr KindRow empty_rows[] = {
      {R"({})", kOk},
      {R"([])", kOk},
      {R"({"x":null})", "unknown field `x`, there are no fields"},
  };
  check_kinds<Empty>(empty_rows);

  // A record that skips undeclared members still needs them well formed.
  jt::expect_reads<Loose>({
      {R"({"ID":"x","id":"a","x":{"deep":[1,{"y":null}]},"flag":true})", {"a", true}},
      {R"({"id":"a","Flag":false})", {"a", std::nullopt}},
  });
  for (std::string_view bad : {R"({"id":"a","x":[1,}")", R"({"id":"a","x":tru})", R"({"x":"\u12"})"}) {
    EXPECT_EQ(json::from_text<Loose>(bad).error().fault, json::Fault::Syntax) << bad;
  }
}

TEST(JsonEngineRecords, RepeatedMembersDependOnTheInput) {
  static constexpr KindRow rows[] = {
      // A parsed value has already kept the later member.
      {R"({"name":"n","name":"n","colour":"Red"})", "duplicate field `name`", kOk},
      {R"({"name":"n","colour":"Red","note":null,"note":null})", "duplicate field `note`", kOk},
      // Maps keep the later value everywhere.
      {R"({"name":"n","colour":"Red","counts":{"a":1,"a":2}})", kOk},
  };
  check_kinds<Probe>(rows);
  const auto p = json::from_text<Probe>(R"({"name":"n","colour":"Red","counts":{"a":1,"b":3,"a":2}})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->counts, (std::map<std::string, std::uint64_t>{{"a", 2}, {"b", 3}}));
}

TEST(JsonEngineRecords, PresenceKinds) {
  static constexpr KindRow rows[] = {
      // required: absent is missing (the first in declaration order), null a wrong type
      {R"({"colour":"Red"})", "missing field `name`"},
      {R"({})", "missing field `name`"},
      {R"({"name":"n"})", "missing field `colour`"},
      {R"({"name":null,"colour":"Red"})", "invalid type: null, expected a string"},
      // optional: absent or null
      {R"({"name":"n","note":null,"colour":"Red"})", kOk},
      // defaulted: absent is the default, null refused unless also optional
      {R"({"name":"n","colour":"Red","level":null})", "invalid type: null, expected u8"},
      {R"({"name":"n","colour":"Red","tags":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"n","colour":"Red","enabled":null})", "invalid type: null, expected a boolean"},
      {R"({"name":"n","colour":"Red","limit":null})", kOk},
      // array form: every member without a default has its element, optional ones too
      {R"([])", "invalid length 0, expected struct Probe with 13 elements"},
      {R"(["n"])", "invalid length 1, expected struct Probe with 13 elements"},
      // defaulted members left off before a required one: the count is that member's position
      {R"(["n",null])", "invalid length 7, expected struct Probe with 13 elements"},
      {R"(["n",null,0,null,false,true,[],"Red"])", kOk},
      // one element too many, worded by each kind of input
      {R"(["n",null,0,null,false,true,[],"Red",[],{},{},0,0,1])", "trailing characters",
       "invalid length 14, expected fewer elements in array", "invalid length 14, expected 13 elements in sequence"},
      {R"(["n",null,0,null,false,true,[],"Red",[],{},{},0,0,])", "trailing comma", kNotJson, kNotRecord},
  };
  check_kinds<Probe>(rows);

  static constexpr KindRow gap_rows[] = {
      {R"(["a"])", "invalid length 2, expected struct Gap with 3 elements"},
      {R"(["a",7])", "invalid length 2, expected struct Gap with 3 elements"},
      {R"(["a",7,"c",1])", "trailing characters", "invalid length 4, expected fewer elements in array",
       "invalid length 4, expected 3 elements in sequence"},
  };
  check_kinds<Gap>(gap_rows);
  static constexpr KindRow one_rows[] = {
      {R"([])", "invalid length 0, expected struct Assemble with 1 element"},
      {R"(["a","b"])", "trailing characters", "invalid length 2, expected fewer elements in array",
       "invalid length 2, expected 1 element in sequence"},
  };
  check_kinds<Assemble>(one_rows);

  // Absent and null optional members read alike; defaults fill in.
  Probe expected;
  expected.name = "n";
  jt::expect_reads<Probe>({
      {R"({"name":"n","colour":"Red"})", expected},
      {R"({"colour":"Red","note":null,"limit":null,"name":"n"})", expected},
      {R"(["n",null,0,null,false,true,[],"Red"])", expected},
  });
  jt::expect_reads<Gap>({{R"(["a",7,"c"])", {"a", 7, "c"}}, {R"({"c":"c","a":"a"})", {"a", 0, "c"}}});
}

// ------------------------------------------------------------------ writing

TEST(JsonEngineRecords, OmissionRulesAndDeclarationOrder) {
  Probe minimal;
  minimal.name = "n";
  jt::expect_round_trip(minimal, R"({"name":"n","note":null,"enabled":true,"colour":"Red","size":0})");

  Probe full;
  full.name = "na\"me";
  full.note = "";
  full.level = 255;
  full.limit = 0;
  full.archived = true;
  full.enabled = false;
  full.tags = {"b", "a", "b"};  // lists keep order and repeats
  full.colour = Colour::dark_blue;
  full.labels = {"zeta", "Alpha", "alpha"};
  full.counts = {{"b", 18446744073709551615u}, {"a", 0}};
  full.slots = {{10, "ten"}, {9, "nine"}, {4294967295u, "max"}};
  full.size = 7;
  full.delta = -9223372036854775807 - 1;
  jt::expect_round_trip(
      full,
      R"({"name":"na\"me","note":"","level":255,"limit":0,"archived":true,"enabled":false,"tags":["b","a","b"],)"
      R"("colour":"dark-blue","labels":["Alpha","alpha","zeta"],"counts":{"a":0,"b":18446744073709551615},)"
      R"("slots":{"9":"nine","10":"ten","4294967295":"max"},"size":7,"delta":-9223372036854775808})");

  // Maps and sets filled in another order are written alike.
  Probe other = full;
  other.labels = {"alpha", "zeta", "Alpha"};
  other.counts = {{"a", 0}, {"b", 18446744073709551615u}};
  EXPECT_EQ(json::to_text(other), json::to_text(full));

  // A JSON value of a record has its keys in byte order; pretty text keeps
  // declaration order with two spaces per level.
  EXPECT_EQ(json::dump(json::to_value(minimal)), R"({"colour":"Red","enabled":true,"name":"n","note":null,"size":0})");
  Settings settings;
  settings.preferences.members["codex"].enabled = true;
  EXPECT_EQ(json::to_text(settings, json::Style::Pretty),
            "{\n  \"preferences\": {\n    \"members\": {\n      \"codex\": {\n        \"enabled\": true\n      }\n"
            "    }\n  },\n  \"instance_ids\": [],\n  \"retry\": null\n}");
}

TEST(JsonEngineRecords, CheckedTextIsTheCompactTextOrNothing) {
  // The text for storage is the compact text, or nothing when a string,
  // a map key or a text inside an arbitrary value is not UTF-8.
  Probe probe;
  probe.name = "名前";
  probe.counts = {{"é", 1}};
  const auto checked = json::to_checked_text(probe);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->str(), json::to_text(probe));
  EXPECT_EQ(json::to_checked_text(probe, 1 << 20)->str(), json::to_text(probe));  // room reserved: same text

  Probe bad_member = probe;
  bad_member.tags = {"fine", "\xC3\x28"};
  EXPECT_FALSE(json::to_checked_text(bad_member).has_value());
  Probe bad_key = probe;
  bad_key.counts = {{"\xFF", 1}};
  EXPECT_FALSE(json::to_checked_text(bad_key).has_value());
  Deep bad_value;
  bad_value.data = json::Value{{"k", std::string("\xED\xA0\x80")}};
  EXPECT_FALSE(json::to_checked_text(bad_value).has_value());
}

TEST(JsonEngineRecords, ArbitraryValuesKeepNumberKindsAndIndentWhenPretty) {
  Deep d;
  d.data = json::parse_value(R"({"b":[1,1.0,-1,"x",null],"a":{}})").value();
  jt::expect_round_trip(d, R"({"data":{"a":{},"b":[1,1.0,-1,"x",null]}})");
  EXPECT_EQ(json::to_text(d, json::Style::Pretty),
            "{\n  \"data\": {\n    \"a\": {},\n    \"b\": [\n      1,\n      1.0,\n      -1,\n      \"x\",\n"
            "      null\n    ]\n  }\n}");
  // null is a value, not an absent member
  jt::expect_reads<Deep>({{R"({"data":null})", Deep{nullptr}}});
  jt::expect_refusals<Deep>({{R"({})", "missing field `data`"}});
}

// ------------------------------------------------------------------ member values

TEST(JsonEngineRecords, IntegerWidths) {
  static constexpr KindRow rows[] = {
      {R"({"name":"n","colour":"Red","level":255})", kOk},
      {R"({"name":"n","colour":"Red","level":256})", "invalid value: integer `256`, expected u8"},
      {R"({"name":"n","colour":"Red","level":-1})", "invalid value: integer `-1`, expected u8"},
      {R"({"name":"n","colour":"Red","level":3.0})", "invalid type: floating point `3.0`, expected u8"},
      {R"({"name":"n","colour":"Red","level":1e2})", "invalid type: floating point `100.0`, expected u8"},
      {R"({"name":"n","colour":"Red","level":"7"})", R"(invalid type: string "7", expected u8)"},
      {R"({"name":"n","colour":"Red","level":[7]})", "invalid type: sequence, expected u8"},
      {R"({"name":"n","colour":"Red","level":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u8"},
      {R"({"name":"n","colour":"Red","limit":4294967295})", kOk},
      {R"({"name":"n","colour":"Red","limit":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"name":"n","colour":"Red","size":-1})", "invalid value: integer `-1`, expected usize"},
      {R"({"name":"n","colour":"Red","size":18446744073709551615})", kOk},
      {R"({"name":"n","colour":"Red","delta":-9223372036854775808})", kOk},
      {R"({"name":"n","colour":"Red","delta":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"name":"n","colour":"Red","delta":-9223372036854775809})",
       "invalid type: floating point `-9223372036854776000.0`, expected i64"},
      {R"({"name":"n","colour":"Red","archived":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"n","colour":"Red","archived":"true"})", R"(invalid type: string "true", expected a boolean)"},
  };
  check_kinds<Probe>(rows);
  // "-0" carries no negative value: it reads as 0 from text and from a value alike.
  EXPECT_EQ(json::from_text<Small>(R"({"value":-0})").value().value, 0);
  EXPECT_EQ(json::from_value<Small>(json::parse_value(R"({"value":-0})").value()).value().value, 0);
}

TEST(JsonEngineRecords, Collections) {
  static constexpr KindRow rows[] = {
      {R"({"name":"n","colour":"Red","tags":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"name":"n","colour":"Red","tags":"a"})", R"(invalid type: string "a", expected a sequence)"},
      {R"({"name":"n","colour":"Red","labels":{}})", "invalid type: map, expected a sequence"},
      {R"({"name":"n","colour":"Red","counts":[]})", "invalid type: sequence, expected a map"},
      {R"({"name":"n","colour":"Red","counts":{"a":-1}})", "invalid value: integer `-1`, expected u64"},
      {R"({"name":"n","colour":"Red","slots":{"0":"z","4294967295":"m"}})", kOk},
      {R"({"name":"n","colour":"Red","slots":{"01":"x"}})", R"(invalid value: string "01", expected u32)"},
      {R"({"name":"n","colour":"Red","slots":{"+1":"x"}})", R"(invalid value: string "+1", expected u32)"},
      {R"({"name":"n","colour":"Red","slots":{"-1":"x"}})", R"(invalid value: string "-1", expected u32)"},
      {R"({"name":"n","colour":"Red","slots":{" 1":"x"}})", R"(invalid value: string " 1", expected u32)"},
      {R"({"name":"n","colour":"Red","slots":{"":"x"}})", R"(invalid value: string "", expected u32)"},
      {R"({"name":"n","colour":"Red","slots":{"4294967296":"x"}})",
       R"(invalid value: string "4294967296", expected u32)"},
  };
  check_kinds<Probe>(rows);
  const auto p = json::from_text<Probe>(R"({"name":"n","colour":"Red","labels":["b","a","b"]})");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->labels, (std::set<std::string>{"a", "b"}));

  // A pair is an array of exactly two.
  static constexpr KindRow pair_rows[] = {
      {R"({"preferences":{"members":{}},"retry":["r","why"]})", kOk},
      {R"({"preferences":{"members":{}},"retry":["r"]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"preferences":{"members":{}},"retry":"r"})", R"(invalid type: string "r", expected a tuple of size 2)"},
      {R"({"preferences":{"members":{}},"retry":["r","a","b"]})", "trailing characters",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
  };
  check_kinds<Settings>(pair_rows);
}

TEST(JsonEngineRecords, WordsAndHowEachInputSpellsThem) {
  static constexpr std::string_view kSingle = "invalid value: map, expected map with a single key";
  static constexpr KindRow rows[] = {
      {R"({"name":"n","colour":"dark-blue"})", kOk},
      {R"({"name":"n","colour":{"green":null}})", kOk},
      {R"({"name":"n","colour":{ "green" : null }})", kOk},
      {R"({"name":"n","colour":"red"})", "unknown variant `red`, expected one of `Red`, `green`, `dark-blue`"},
      {R"({"name":"n","colour":" Red"})", "unknown variant ` Red`, expected one of `Red`, `green`, `dark-blue`"},
      {R"({"name":"n","colour":{"RED":null}})", "unknown variant `RED`, expected one of `Red`, `green`, `dark-blue`"},
      // only buffered content takes an empty object as the unit value, and an index
      {R"({"name":"n","colour":{"Red":{}}})", "invalid type: map, expected unit", kSame, kOk},
      {R"({"name":"n","colour":1})", "expected value", "invalid type: integer `1`, expected string or map", kOk},
      {R"({"name":"n","colour":3})", "expected value", "invalid type: integer `3`, expected string or map",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"name":"n","colour":{"Red":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"name":"n","colour":{"Red":null,"green":null}})", "expected value", kSingle, kSingle},
      {R"({"name":"n","colour":{}})", "expected value", kSingle, kSingle},
      {R"({"name":"n","colour":null})", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"name":"n","colour":["Red"]})", "expected value", "invalid type: sequence, expected string or map",
       "invalid type: sequence, expected string or map"},
      {R"({"name":"n","colour":{"Red":null)", "EOF while parsing an object", kNotJson, kNotRecord},
      {R"({"name":"n","colour":{1:null}})", "key must be a string", kNotJson, kNotRecord},
  };
  check_kinds<Probe>(rows);
}

TEST(JsonEngineRecords, CustomCodecsOtherFormsAndComputedDefaults) {
  const Custom custom{"0a1b", "ff", Loose{"x", false}, "manual", "/tmp/a"};
  jt::expect_round_trip(custom, R"({"digest":"0a1b","backup":"ff","closed":{"id":"x","flag":false},"mode":"manual",)"
                                R"("path":"/tmp/a"})");
  jt::expect_reads<Custom>({
      {R"({"digest":"","closed":{"id":"x"},"path":""})", Custom{"", std::nullopt, Loose{"x", std::nullopt}, "auto", ""}},
      {R"({"digest":"","backup":null,"closed":["x",null],"path":""})",
       Custom{"", std::nullopt, Loose{"x", std::nullopt}, "auto", ""}},
  });
  jt::expect_refusals<Custom>({
      {R"({"digest":"0A","closed":{"id":"x"},"path":""})", R"(invalid value: string "0A", expected lower-case hex)"},
      {R"({"digest":"","backup":"g","closed":{"id":"x"},"path":""})",
       R"(invalid value: string "g", expected lower-case hex)"},
      {R"({"digest":"","closed":{"id":"x","more":1},"path":""})", "unknown field `more`, expected `id` or `flag`"},
      {R"({"digest":"","closed":{"id":"x"},"path":"","mode":null})", "invalid type: null, expected a string"},
  });
  // The open form of the same record still skips.
  EXPECT_TRUE(json::from_text<Loose>(R"({"id":"x","more":1})").has_value());

  Custom bad_path = custom;
  bad_path.path = "/tmp/\xff";
  bad_path.path[5] = static_cast<char>(0xff);
  EXPECT_EQ(json::try_to_text(bad_path).error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(json::try_to_text(custom).value(), json::to_text(custom));
}

TEST(JsonEngineRecords, NameListsOfOneTwoAndMore) {
  struct Case {
    std::vector<std::string_view> names;
    std::string_view field, variant;
  };
  const Case cases[] = {
      {{}, "unknown field `x`, there are no fields", "unknown variant `x`, there are no variants"},
      {{"a"}, "unknown field `x`, expected `a`", "unknown variant `x`, expected `a`"},
      {{"a", "b"}, "unknown field `x`, expected `a` or `b`", "unknown variant `x`, expected `a` or `b`"},
      {{"a", "b", "c"}, "unknown field `x`, expected one of `a`, `b`, `c`",
       "unknown variant `x`, expected one of `a`, `b`, `c`"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::messages::unknown_field("x", c.names), c.field);
    EXPECT_EQ(json::messages::unknown_variant("x", c.names), c.variant);
  }
  jt::expect_refusals<Shapes>({{R"({"target":"Nope","shape":{"kind":"dot"}})",
                               "unknown variant `Nope`, expected one of `NewRun`, `ExistingRun`, `Move`"},
                              {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"go!"}})",
                               "unknown variant `go!`, expected `stop` or `go`"}});
  jt::expect_refusals<Only>({{R"("two")", "unknown variant `two`, expected `one`"}});
}

TEST(JsonEngineRecords, FoundValuesAreDescribedLikeThis) {
  using json::messages::Found;
  EXPECT_EQ(json::messages::describe(Found::of_string("a\"b\\c\n\t\x01\x7f\xc2\x85é")),
            R"(string "a\"b\\c\n\t\u{1}\u{7f}\u{85}é")");
  EXPECT_EQ(json::messages::describe(Found::of_float(1e-7)), "floating point `0.0000001`");
  EXPECT_EQ(json::messages::describe(Found::of_float(-0.0)), "floating point `-0.0`");
  EXPECT_EQ(json::messages::describe(Found::of_float(2.5)), "floating point `2.5`");
  EXPECT_EQ(json::messages::describe(Found::of_bool(false)), "boolean `false`");
  EXPECT_EQ(json::messages::describe(Found::null()), "null");
  EXPECT_EQ(json::messages::describe(Found::unit_variant()), "unit variant");
}

}  // namespace
