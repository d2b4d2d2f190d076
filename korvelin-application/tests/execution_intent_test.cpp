#include "korvelin-application/execution_intent.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
namespace app = korvelin::application;
namespace json = korvelin::json;
namespace jt = korvelin::json::testing;
namespace ms = app::model_selection;
namespace ts = app::tool_selection;
using app::ExecutionIntent;
using app::ToolResourceKind;
using app::ToolResourceRef;

const ExecutionIntent kNone{ms::Inherit{}, ts::Inherit{}, std::nullopt};

TEST(ExecutionIntentForm, WritesAndReadsBack) {
  jt::expect_round_trip(ExecutionIntent{ms::Explicit{"m1"}, ts::Selected{{"Read"}, {}, {"s"}}, 40},
                        R"({"model":{"kind":"explicit","id":"m1"},"tools":{"kind":"selected","builtin_tools":["Read"],)"
                        R"("mcp_servers":[],"skills":["s"]},"per_run_max_turns":40})");
  jt::expect_round_trip(kNone, R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":null})");
  jt::expect_round_trip(
      ExecutionIntent{ms::Inherit{}, ts::InheritPlusPinned{{{"r1", "3", ToolResourceKind::skill}}}, 0},
      R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit_plus_pinned","resources":)"
      R"([{"resource_id":"r1","version":"3","kind":"skill"}]},"per_run_max_turns":0})");
}

TEST(ExecutionIntentForm, ReadsEveryShapeItAllows) {
  jt::expect_reads<ExecutionIntent>({
      {R"({"tools":{"kind":"inherit"},"model":{"kind":"inherit"}})", kNone},  // any order; no turn limit
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":null})", kNone},
      {R"([{"kind":"inherit"},{"kind":"inherit"},null])", kNone},  // array form
      {R"({"model":{"id":"m","kind":"explicit"},"tools":{"kind":"inherit"},"per_run_max_turns":4294967295})",
       {ms::Explicit{"m"}, ts::Inherit{}, 4294967295u}},  // tag anywhere; u32 max
      {R"({"model":["explicit","m"],"tools":["selected",[],["a"],[]]})",
       {ms::Explicit{"m"}, ts::Selected{{}, {"a"}, {}}, std::nullopt}},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit_plus_pinned","resources":[["r","1",{"mcp":null}]]}})",
       {ms::Inherit{}, ts::InheritPlusPinned{{{"r", "1", ToolResourceKind::mcp}}}, std::nullopt}},
  });
  // From text the tag may be the variant's index.
  jt::expect_reads<ExecutionIntent>({{R"([["inherit"],[0],0])", {ms::Inherit{}, ts::Inherit{}, 0u}},
                                     {R"({"model":{"kind":1,"id":"m"},"tools":{"kind":2,"builtin_tools":[],)"
                                      R"("mcp_servers":[],"skills":[]}})",
                                      {ms::Explicit{"m"}, ts::Selected{}, std::nullopt}}},
                                    jt::text_only);
}

TEST(ExecutionIntentForm, RefusesWithTheRecordsWords) {
  jt::expect_refusals<ExecutionIntent>({
      {R"({"tools":{"kind":"inherit"}})", "missing field `model`"},
      {R"({"model":{"kind":"inherit"}})", "missing field `tools`"},
      {R"({})", "missing field `model`"},
      {R"({"model":null,"tools":{"kind":"inherit"}})", "invalid type: null, expected internally tagged enum ModelSelection"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"x":1})",
       "unknown field `x`, expected one of `model`, `tools`, `per_run_max_turns`"},
      {R"({"model":"inherit","tools":{"kind":"inherit"}})",
       R"(invalid type: string "inherit", expected internally tagged enum ModelSelection)"},
      {R"({"model":{"kind":"Inherit"},"tools":{"kind":"inherit"}})",
       "unknown variant `Inherit`, expected `inherit` or `explicit`"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit "}})",
       "unknown variant `inherit `, expected one of `inherit`, `inherit_plus_pinned`, `selected`"},
      {R"({"model":{"kind":"inherit"},"tools":"selected"})",
       R"(invalid type: string "selected", expected internally tagged enum ToolSelection)"},
      {R"({"model":{"id":"m"},"tools":{"kind":"inherit"}})", "missing field `kind`"},
      {R"({"model":{"kind":"inherit","id":"x"},"tools":{"kind":"inherit"}})", "unknown field `id`, there are no fields"},
      {R"({"model":{"kind":"explicit"},"tools":{"kind":"inherit"}})", "missing field `id`"},
      {R"({"model":{"kind":"explicit","id":"m","name":"x"},"tools":{"kind":"inherit"}})",
       "unknown field `name`, expected `id`"},
      {R"({"model":{"kind":"explicit","id":5},"tools":{"kind":"inherit"}})", "invalid type: integer `5`, expected a string"},
      {R"({"model":["explicit"],"tools":{"kind":"inherit"}})",
       "invalid length 0, expected struct variant ModelSelection::Explicit with 1 element"},
      {R"({"model":{"kind":"inherit"},"tools":["inherit_plus_pinned"]})",
       "invalid length 0, expected struct variant ToolSelection::InheritPlusPinned with 1 element"},
      {R"({"model":{"kind":"inherit"},"tools":["selected",[],[]]})",
       "invalid length 2, expected struct variant ToolSelection::Selected with 3 elements"},
      {R"({"model":["inherit","x"],"tools":{"kind":"inherit"}})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"selected","builtin_tools":["a",5],"mcp_servers":[],"skills":[]}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":2.5})",
       "invalid type: floating point `2.5`, expected u32"},
      {R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":"7"})",
       R"(invalid type: string "7", expected u32)"},
      {R"([{"kind":"inherit"},{"kind":"inherit"}])", "invalid length 2, expected struct ExecutionIntent with 3 elements"},
  });
  jt::expect_refusals<ExecutionIntent>(
      {
          {R"({"model":{"kind":7},"tools":{"kind":"inherit"}})",
           "invalid value: integer `7`, expected variant index 0 <= i < 2"},
          {R"({"model":{"kind":"inherit"},"tools":{"kind":3}})",
           "invalid value: integer `3`, expected variant index 0 <= i < 3"},
          {R"({"model":{"kind":"inherit","kind":"inherit"},"tools":{"kind":"inherit"}})", "duplicate field `kind`"},
          {R"({"model":{"kind":"inherit"},"model":{"kind":"inherit"},"tools":{"kind":"inherit"}})",
           "duplicate field `model`"},
          {R"([{"kind":"inherit"},{"kind":"inherit"},null,null])", "trailing characters"},
      },
      jt::text_only);
  // A parsed value never names a variant by its index.
  EXPECT_EQ(json::from_value<ExecutionIntent>(
                json::parse_value(R"({"model":{"kind":0},"tools":{"kind":"inherit"}})").value())
                .error()
                .message,
            "invalid type: integer `0`, expected variant identifier");
}

TEST(ExecutionIntentForm, BodiesNameTheFailingMember) {
  const auto got = json::from_body<ExecutionIntent>(
      R"({"model":{"kind":"inherit"},"tools":{"kind":"selected","builtin_tools":["a",5],"mcp_servers":[],"skills":[]}})");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(json::format_path(got.error().path), "tools.selected.builtin_tools[1]");
}

// A fourth element is worded by the input, and the kept copy of a tagged
// tool selection refuses members just as text does.
TEST(ExecutionIntentForm, ToolResourceRefsInsideAToolSelection) {
  const auto pinned = [](std::string_view resources) {
    return R"({"model":{"kind":"inherit"},"tools":{"kind":"inherit_plus_pinned","resources":)" + std::string(resources) +
           "}}";
  };
  EXPECT_EQ(json::from_text<ToolResourceRef>(R"(["r","1","mcp","x"])").error().message, "trailing characters");
  EXPECT_EQ(json::from_value<ToolResourceRef>(json::parse_value(R"(["r","1","mcp","x"])").value()).error().message,
            "invalid length 4, expected fewer elements in array");
  jt::expect_refusals<ExecutionIntent>({
      {pinned(R"([["r","1","mcp","x"]])"), "invalid length 4, expected 3 elements in sequence"},
      {pinned(R"([{"resource_id":"r","version":"1","kind":"mcp","name":"x"}])"),
       "unknown field `name`, expected one of `resource_id`, `version`, `kind`"},
      {pinned(R"([["r","1","mcp"],["r","1","MCP"]])"), "unknown variant `MCP`, expected `mcp` or `skill`"},
  });
  // Inside the kept copy the kind may be its index, from text only.
  const auto by_index = json::from_text<ExecutionIntent>(pinned(R"([["a","1",1],["b","2",0]])"));
  ASSERT_TRUE(by_index.has_value()) << by_index.error().text();
  EXPECT_EQ(*by_index, (ExecutionIntent{ms::Inherit{}, ts::InheritPlusPinned{{{"a", "1", ToolResourceKind::skill},
                                                                              {"b", "2", ToolResourceKind::mcp}}},
                                        std::nullopt}));
  EXPECT_EQ(json::from_text<ExecutionIntent>(pinned(R"([["a","1",2]])")).error().message,
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  EXPECT_EQ(json::from_value<ExecutionIntent>(json::parse_value(pinned(R"([["a","1",1]])")).value()).error().message,
            "invalid type: integer `1`, expected string or map");
}

}  // namespace
