// Variants with external, internal, adjacent and no tags, and flattened
// members, through every kind of input.
#include "json_engine_fixture.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
using namespace fixture;
namespace jt = korvelin::json::testing;

TEST(JsonEngineVariants, WrittenWithTheirTagsAndReadBack) {
  jt::expect_round_trip(Shapes{target::NewRun{}, shape::Dot{}, std::nullopt, std::nullopt},
                        R"({"target":"NewRun","shape":{"kind":"dot"}})");
  jt::expect_round_trip(
      Shapes{target::ExistingRun{"r1"}, shape::Circle{3, Colour::green}, action::Go{5}, payload::Wrapped{{"a"}}},
      R"({"target":{"ExistingRun":"r1"},"shape":{"kind":"circle","radius":3,"colour":"green"},)"
      R"("action":{"op":"go","arg":{"speed":5}},"payload":{"entries":["a"]}})");
  jt::expect_round_trip(Shapes{target::Move{"a", 1}, shape::Label{"t"}, action::Stop{},
                               std::vector<std::string>{"x", "y"}},
                        R"({"target":{"Move":{"from":"a","to":1}},"shape":{"kind":"label","text":"t"},)"
                        R"("action":{"op":"stop"},"payload":["x","y"]})");
  // A value puts the tag among the sorted keys.
  const Shapes circle{target::NewRun{}, shape::Circle{3, std::nullopt}, std::nullopt, std::nullopt};
  EXPECT_EQ(json::dump(json::to_value(circle)), R"({"shape":{"kind":"circle","radius":3},"target":"NewRun"})");
}

TEST(JsonEngineVariants, ExternallyTagged) {
  static constexpr KindRow rows[] = {
      {R"({"target":"NewRun","shape":{"kind":"dot"}})", kOk},
      {R"({"target":{"NewRun":null},"shape":{"kind":"dot"}})", kOk},
      {R"({"target":{"NewRun":{}},"shape":{"kind":"dot"}})", "invalid type: map, expected unit", kSame, kOk},
      {R"({"target":{"NewRun":5},"shape":{"kind":"dot"}})", "invalid type: integer `5`, expected unit"},
      {R"({"target":"ExistingRun","shape":{"kind":"dot"}})", "invalid type: unit variant, expected newtype variant"},
      {R"({"target":"Move","shape":{"kind":"dot"}})", "invalid type: unit variant, expected struct variant"},
      {R"({"target":{"ExistingRun":""},"shape":{"kind":"dot"}})", kOk},
      {R"({"target":{"ExistingRun":5},"shape":{"kind":"dot"}})", "invalid type: integer `5`, expected a string"},
      {R"({"target":{"Move":{"to":1,"from":"a","x":[]}},"shape":{"kind":"dot"}})", kOk},
      {R"({"target":{"Move":["a",1]},"shape":{"kind":"dot"}})", kOk},
      {R"({"target":{"Move":["a"]},"shape":{"kind":"dot"}})",
       "invalid length 1, expected struct variant Target::Move with 2 elements"},
      {R"({"target":{"Move":["a",1,2]},"shape":{"kind":"dot"}})", "trailing characters",
       "invalid length 3, expected fewer elements in array", "invalid length 3, expected 2 elements in sequence"},
      // only buffered content leaves the variant's name out
      {R"({"target":{"Move":5},"shape":{"kind":"dot"}})",
       "invalid type: integer `5`, expected struct variant Target::Move", kSame,
       "invalid type: integer `5`, expected struct variant"},
      {R"({"target":{"Move":null},"shape":{"kind":"dot"}})",
       "invalid type: null, expected struct variant Target::Move", kSame, "invalid type: null, expected struct variant"},
      // from text the object closes after its one member, and other values are no variant at all
      {R"({"target":{"NewRun":null,"Move":[]},"shape":{"kind":"dot"}})", "expected value",
       "invalid value: map, expected map with a single key", "invalid value: map, expected map with a single key"},
      // buffered content reads an integer as the variant's index
      {R"({"target":5,"shape":{"kind":"dot"}})", "expected value", "invalid type: integer `5`, expected string or map",
       "invalid value: integer `5`, expected variant index 0 <= i < 3"},
      {R"({"target":0,"shape":{"kind":"dot"}})", "expected value", "invalid type: integer `0`, expected string or map",
       kOk},
      {R"({"target":null,"shape":{"kind":"dot"}})", "expected value", "invalid type: null, expected string or map",
       "invalid type: null, expected string or map"},
      {R"({"target":"newrun","shape":{"kind":"dot"}})",
       "unknown variant `newrun`, expected one of `NewRun`, `ExistingRun`, `Move`"},
  };
  check_kinds<Shapes>(rows);
  EXPECT_EQ(json::from_text<Shapes>(R"({"target":5})").error().fault, json::Fault::Syntax);
}

TEST(JsonEngineVariants, InternallyTagged) {
  static constexpr KindRow rows[] = {
      {R"({"target":"NewRun","shape":{"kind":"dot"}})", kOk},
      {R"({"target":"NewRun","shape":{"radius":3,"kind":"circle"}})", kOk},  // the tag may stand anywhere
      {R"({"target":"NewRun","shape":["circle",3]})", kOk},
      {R"({"target":"NewRun","shape":["dot"]})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"label","text":"t"}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot","x":1}})", "unknown field `x`, there are no fields"},
      {R"({"target":"NewRun","shape":{"kind":"circle","radius":3,"x":1}})",
       "unknown field `x`, expected `radius` or `colour`"},
      {R"({"target":"NewRun","shape":{"x":1}})", "missing field `kind`"},
      {R"({"target":"NewRun","shape":[]})", "missing field `kind`"},
      {R"({"target":"NewRun","shape":{"kind":"dot","kind":"dot"}})", "duplicate field `kind`", kOk},
      {R"({"target":"NewRun","shape":{"kind":"circle","radius":3,"radius":4}})", "duplicate field `radius`", kOk},
      {R"({"target":"NewRun","shape":{"kind":"circle"}})", "missing field `radius`"},
      {R"({"target":"NewRun","shape":{"kind":"Dot"}})", "unknown variant `Dot`, expected one of `dot`, `circle`, `label`"},
      {R"({"target":"NewRun","shape":{"kind":" dot"}})", "unknown variant ` dot`, expected one of `dot`, `circle`, `label`"},
      // an index names the variant in text and buffered content, never in a parsed value
      {R"({"target":"NewRun","shape":{"kind":1,"radius":3}})", kOk,
       "invalid type: integer `1`, expected variant identifier", kOk},
      {R"({"target":"NewRun","shape":{"kind":7}})", "invalid value: integer `7`, expected variant index 0 <= i < 3",
       "invalid type: integer `7`, expected variant identifier",
       "invalid value: integer `7`, expected variant index 0 <= i < 3"},
      {R"({"target":"NewRun","shape":{"kind":null}})", "invalid type: null, expected variant identifier"},
      {R"({"target":"NewRun","shape":{"kind":-1}})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"target":"NewRun","shape":"dot"})", R"(invalid type: string "dot", expected internally tagged enum Shape)"},
      {R"({"target":"NewRun","shape":null})", "invalid type: null, expected internally tagged enum Shape"},
      // the members are read from buffered content, whatever the input
      {R"({"target":"NewRun","shape":["circle"]})",
       "invalid length 0, expected struct variant Shape::Circle with 2 elements"},
      {R"({"target":"NewRun","shape":["circle",3,null,1]})", "invalid length 3, expected 2 elements in sequence"},
      {R"({"target":"NewRun","shape":["dot","x"]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"target":"NewRun","shape":{"kind":"circle","radius":3,"colour":{"green":{}}}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"circle","radius":3,"colour":1}})", kOk,
       "invalid type: integer `1`, expected string or map", kOk},
  };
  check_kinds<Shapes>(rows);
}

TEST(JsonEngineVariants, AdjacentlyTagged) {
  static constexpr KindRow rows[] = {
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"stop"}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"stop","arg":null}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"arg":{"speed":3},"op":"go"}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":["go",{"speed":3}]})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"go"}})", "missing field `arg`"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"arg":{}}})", "missing field `op`"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"stop","x":1}})",
       "unknown field `x`, expected `op` or `arg`"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"go","op":"go","arg":[1]}})",
       "duplicate field `op`", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":{"op":"go","arg":5}})",
       "invalid type: integer `5`, expected struct variant"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":["go"]})",
       "invalid length 1, expected adjacently tagged enum Action"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"action":"stop"})",
       R"(invalid type: string "stop", expected adjacently tagged enum Action)"},
  };
  check_kinds<Shapes>(rows);
}

TEST(JsonEngineVariants, UntaggedTakesTheFirstAlternativeThatFits) {
  static constexpr KindRow rows[] = {
      {R"({"target":"NewRun","shape":{"kind":"dot"},"payload":[]})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"payload":{"entries":[]}})", kOk},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"payload":{"entries":[1]}})",
       "data did not match any variant of untagged enum Payload"},
      {R"({"target":"NewRun","shape":{"kind":"dot"},"payload":"a"})",
       "data did not match any variant of untagged enum Payload"},
  };
  check_kinds<Shapes>(rows);
  // reported where the buffered value ended
  const auto body = json::from_body<Shapes>(R"({"target":"NewRun","shape":{"kind":"dot"},"payload":[1]})");
  EXPECT_EQ(body.error().text(), "payload: data did not match any variant of untagged enum Payload at line 1 column 55");
}

TEST(JsonEngineVariants, FlattenedMembersTakeWhatTheRecordDoesNotDeclare) {
  jt::expect_round_trip(Report{"r", Extra{"red", 3}}, R"({"id":"r","colour":"red","size":3})");
  jt::expect_round_trip(Bag{"b", {{"y", 2}, {"x", 1}}}, R"({"id":"b","x":1,"y":2})");
  jt::expect_reads<Report>({
      {R"({"size":3,"other":[1],"id":"r"})", Report{"r", Extra{std::nullopt, 3}}},
      {R"({"id":"r","colour":null,"size":0})", Report{"r", Extra{std::nullopt, 0}}},
  });
  jt::expect_refusals<Report>({
      {R"({"id":"r"})", "missing field `size`"},
      {R"({"size":1})", "missing field `id`"},
      {R"(["r",null,1])", "invalid type: sequence, expected struct Report"},
      {R"({"id":"r","size":-1})", "invalid value: integer `-1`, expected u32"},
  });
  jt::expect_refusals<Report>({{R"({"id":"r","id":"s","size":1})", "duplicate field `id`"}}, jt::text_only);
  jt::expect_refusals<Bag>({{R"({"id":"b","x":"no"})", R"(invalid type: string "no", expected u32)"}});
}

}  // namespace
