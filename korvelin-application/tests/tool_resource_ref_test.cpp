#include "korvelin-application/tool_resource_ref.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
namespace jt = korvelin::json::testing;
using korvelin::application::ToolResourceKind;
using korvelin::application::ToolResourceRef;

TEST(ToolResourceRefForm, ReadsItsTwoFormsAndWritesOne) {
  const ToolResourceRef r1{"r1", "3", ToolResourceKind::skill};
  jt::expect_round_trip(r1, R"({"resource_id":"r1","version":"3","kind":"skill"})");
  jt::expect_reads<ToolResourceRef>({
      {R"(["r1","3","skill"])", r1},
      {R"({"kind":"skill","version":"3","resource_id":"r1"})", r1},
      {R"({"resource_id":"r1","version":"03","kind":"skill"})", {"r1", "03", ToolResourceKind::skill}},
      {R"({"resource_id":"","version":"","kind":{"mcp":null}})", {"", "", ToolResourceKind::mcp}},
  });
  jt::expect_refusals<ToolResourceRef>({
      {R"({"resource_id":"r1","version":3,"kind":"skill"})", "invalid type: integer `3`, expected a string"},
      {R"({"resource_id":"r1","version":"3","kind":"skill","name":"x"})",
       "unknown field `name`, expected one of `resource_id`, `version`, `kind`"},
      {R"({"resource_id":"r1","version":"3","kind":"MCP"})", "unknown variant `MCP`, expected `mcp` or `skill`"},
      {R"({"version":"3"})", "missing field `resource_id`"},
      {R"({"resource_id":"r1","version":"3"})", "missing field `kind`"},
      {R"(["r1","3"])", "invalid length 2, expected struct ToolResourceRef with 3 elements"},
      {R"("r1")", R"(invalid type: string "r1", expected struct ToolResourceRef)"},
  });
  jt::expect_refusals<ToolResourceRef>({{R"({"resource_id":"r1","version":"3","version":"3","kind":"mcp"})",
                                         "duplicate field `version`"}},
                                       jt::text_only);
}

}  // namespace
