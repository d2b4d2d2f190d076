#include "korvelin-application/tool_resources.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace jt = korvelin::json::testing;
using app::FrozenToolResource;
using app::FrozenToolSet;
using app::ResourceDataFlow;
using app::ResourceRequirement;
using app::ToolResourceKind;
using app::ToolResourceOrigin;
using app::ToolResourceRef;
using app::ToolResourceScope;

const FrozenToolResource kSkill{{"r1", "3", ToolResourceKind::skill},
                                "Paper search",
                                ToolResourceOrigin::private_user_library,
                                {ResourceRequirement::connect_network, ResourceRequirement::load_instructions},
                                {ResourceDataFlow::configuration_to_mcp_process,
                                 ResourceDataFlow::configuration_to_mcp_process}};
constexpr std::string_view kSkillText =
    R"({"reference":{"resource_id":"r1","version":"3","kind":"skill"},"name":"Paper search",)"
    R"("source":"private_user_library","requirements":["connect_network","load_instructions"],)"
    R"("data_flow":["configuration_to_mcp_process","configuration_to_mcp_process"]})";

TEST(FrozenToolResourceForm, WritesAndReadsBack) {
  jt::expect_round_trip(kSkill, kSkillText);  // a repeated data flow keeps both elements
  jt::expect_round_trip(FrozenToolResource{{"", "", ToolResourceKind::mcp}, "", {}, {}, {}},
                        R"({"reference":{"resource_id":"","version":"","kind":"mcp"},"name":"",)"
                        R"("source":"private_user_library","requirements":[],"data_flow":[]})");
}

TEST(FrozenToolResourceForm, ReadsAnyOrderArraysAndWordObjects) {
  jt::expect_reads<FrozenToolResource>({
      {R"({"data_flow":["configuration_to_mcp_process","configuration_to_mcp_process"],)"
       R"("requirements":["connect_network","load_instructions"],"source":{"private_user_library":null},)"
       R"("name":"Paper search","reference":["r1","3","skill"]})",
       kSkill},
      {R"([["r1","3","skill"],"Paper search","private_user_library",["connect_network","load_instructions"],)"
       R"(["configuration_to_mcp_process","configuration_to_mcp_process"]])",
       kSkill},
  });
}

TEST(FrozenToolResourceForm, RefusesWithTheRecordsWords) {
  jt::expect_refusals<FrozenToolResource>({
      {R"({"reference":["r1","3","skill"],"name":"n","source":"private_user_library","requirements":[],)"
       R"("data_flow":[],"kind":"mcp"})",
       "unknown field `kind`, expected one of `reference`, `name`, `source`, `requirements`, `data_flow`"},
      {R"({"reference":["r1","3","skill"],"name":"n","source":"public","requirements":[],"data_flow":[]})",
       "unknown variant `public`, expected `private_user_library`"},
      {R"({"reference":["r1","3","skill"],"name":"n","source":"private_user_library",)"
       R"("requirements":["Launch_Process"],"data_flow":[]})",
       "unknown variant `Launch_Process`, expected one of `launch_process`, `connect_network`, `load_instructions`, "
       "`unverified_dependencies_and_actions`"},
      {R"({"reference":["r1","3","skill"],"name":"n","source":"private_user_library","data_flow":[]})",
       "missing field `requirements`"},
      {R"({"reference":["r1","3","skill"],"name":5,"source":"private_user_library","requirements":[],"data_flow":[]})",
       "invalid type: integer `5`, expected a string"},
      {R"({"reference":{"resource_id":"r1","version":"3","kind":"MCP"},"name":"n",)"
       R"("source":"private_user_library","requirements":[],"data_flow":[]})",
       "unknown variant `MCP`, expected `mcp` or `skill`"},
      {R"([["r1","3","skill"],"n","private_user_library",[]])",
       "invalid length 4, expected struct FrozenToolResource with 5 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct FrozenToolResource"},
  });
}

TEST(FrozenToolSetForm, WritesReadsAndRefusesAsAWhole) {
  const FrozenToolSet set{"snap-1", "cap-1", {"p1", "c1"}, {kSkill}};
  jt::expect_round_trip(set, std::string(R"({"snapshot_id":"snap-1","capture_id":"cap-1",)"
                                         R"("scope":{"project_id":"p1","conversation_id":"c1"},"resources":[)") +
                                 std::string(kSkillText) + "]}");
  jt::expect_refusals<FrozenToolSet>({
      {R"({"snapshot_id":"s","capture_id":"c","scope":{"project_id":"p","conversation_id":"c"},)"
       R"("resources":[["r1","3","skill"]]})",
       R"(invalid type: string "r1", expected struct ToolResourceRef)"},  // one bad element fails the set
      {R"({"snapshot_id":"s","capture_id":"c","scope":{"project_id":"p","conversation_id":"c","x":1},"resources":[]})",
       "unknown field `x`, expected `project_id` or `conversation_id`"},
      {R"({"snapshot_id":"s","capture_id":"c","scope":{"project_id":"p"},"resources":[]})",
       "missing field `conversation_id`"},
      {R"({"snapshot_id":"s","capture_id":"c","resources":[]})", "missing field `scope`"},
  });
}

TEST(FrozenToolSetEquality, ComparesIdsScopeAndEachResource) {
  const FrozenToolSet set{"snap-1", "cap-1", {"p1", "c1"}, {kSkill}};
  FrozenToolSet other_conversation = set;
  other_conversation.scope.conversation_id = "c2";
  FrozenToolSet reordered_flows = set;
  reordered_flows.resources[0].requirements = {ResourceRequirement::load_instructions,
                                               ResourceRequirement::connect_network};
  FrozenToolSet other_name = set;
  other_name.resources[0].name = "Other";
  EXPECT_EQ(set, FrozenToolSet(set));
  EXPECT_NE(set, other_conversation);
  EXPECT_NE(set, reordered_flows);
  EXPECT_NE(set, other_name);
}

TEST(ValidatePinnedResources, ChecksCountIdsUniquenessAndVersions) {
  const auto ref = [](std::string id, std::string version = "1", ToolResourceKind kind = ToolResourceKind::mcp) {
    return ToolResourceRef{std::move(id), std::move(version), kind};
  };
  const auto numbered = [&](std::size_t n) {
    std::vector<ToolResourceRef> list;
    for (std::size_t k = 0; k < n; ++k) list.push_back(ref("r" + std::to_string(k)));
    return list;
  };
  struct Row {
    const char* name;
    std::vector<ToolResourceRef> list;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"one entry", {ref("paper-search_2", "9223372036854775806")}, true},
      {"32 entries", numbered(32), true},
      {"33 entries", numbered(33), false},
      {"empty", {}, false},
      {"96-byte id", {ref(std::string(96, 'a'))}, true},
      {"97-byte id", {ref(std::string(97, 'a'))}, false},
      {"empty id", {ref("")}, false},
      {"dot in id", {ref("a.b")}, false},
      {"space in id", {ref("a b")}, false},
      {"non-ASCII letter", {ref("caf\xc3\xa9")}, false},
      {"same id as MCP and skill", {ref("r", "1", ToolResourceKind::mcp), ref("r", "2", ToolResourceKind::skill)}, false},
      {"leading zero", {ref("r", "03")}, false},
      {"sign", {ref("r", "+3")}, false},
      {"zero", {ref("r", "0")}, false},
      {"above the largest version", {ref("r", "9223372036854775807")}, false},
  };
  for (const Row& row : rows) {
    const auto result = app::tool_resources::validate_pinned_resources(row.list);
    EXPECT_EQ(result.has_value(), row.valid) << row.name;
    if (!row.valid && !result) {
      EXPECT_EQ(result.error(), app::ApplicationError::InvalidInput) << row.name;
    }
  }
}

}  // namespace
