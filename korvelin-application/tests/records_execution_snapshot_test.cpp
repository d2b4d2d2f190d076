#include "korvelin-application/execution_snapshot.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace app = korvelin::application;
namespace jt = korvelin::json::testing;
using app::ExecutionSnapshot;
using app::ResolvedModel;
using app::ResolvedTools;
using app::RunBudgetGrant;
using app::SnapshotInstance;

const ResolvedTools kNative{"native_inherited", std::nullopt, "inherited_unknown", "inherited_unknown", false, {}, {}};
constexpr std::string_view kNativeText =
    R"({"strategy":"native_inherited","builtin_tools":null,"external_mcp":"inherited_unknown",)"
    R"("skills":"inherited_unknown","selection_supported":false})";

TEST(ResolvedModelForm, IdIsWrittenAsNull) {
  jt::expect_round_trip(ResolvedModel{"inherit", std::nullopt, "native"},
                        R"({"kind":"inherit","id":null,"source":"native"})");
  jt::expect_round_trip(ResolvedModel{"explicit", "gpt-5", "task"}, R"({"kind":"explicit","id":"gpt-5","source":"task"})");
  jt::expect_reads<ResolvedModel>({
      {R"({"kind":"inherit","source":"native","x":[1]})", ResolvedModel{"inherit", std::nullopt, "native"}},
      {R"(["inherit",null,"native"])", ResolvedModel{"inherit", std::nullopt, "native"}},
  });
  jt::expect_refusals<ResolvedModel>({{R"(["inherit","native"])", "invalid length 2, expected struct ResolvedModel with 3 elements"},
                                      {R"({"kind":"inherit"})", "missing field `source`"}});
}

TEST(ResolvedToolsForm, LeavesOutEmptyResourcesAndNoFrozenSet) {
  jt::expect_round_trip(kNative, kNativeText);
  const app::FrozenToolResource resource{{"r1", "3", app::ToolResourceKind::mcp}, "Search", {}, {}, {}};
  const ResolvedTools pinned{"inherit_plus_pinned", std::nullopt, "inherited_unknown", "inherited_unknown", true,
                             {resource}, app::FrozenToolSet{"snap", "cap", {"p1", "c1"}, {resource}}};
  const std::string resource_text =
      R"({"reference":{"resource_id":"r1","version":"3","kind":"mcp"},"name":"Search",)"
      R"("source":"private_user_library","requirements":[],"data_flow":[]})";
  jt::expect_round_trip(pinned, R"({"strategy":"inherit_plus_pinned","builtin_tools":null,"external_mcp":"inherited_unknown",)"
                                R"("skills":"inherited_unknown","selection_supported":true,"requested_resources":[)" +
                                    resource_text +
                                    R"(],"frozen_set":{"snapshot_id":"snap","capture_id":"cap","scope":{"project_id":"p1",)"
                                    R"("conversation_id":"c1"},"resources":[)" + resource_text + "]}}");
  jt::expect_round_trip(ResolvedTools{"claude_fine_restricted", std::vector<std::string>{"Read", "Edit"}, "disabled",
                                      "disabled", true, {}, {}},
                        R"({"strategy":"claude_fine_restricted","builtin_tools":["Read","Edit"],"external_mcp":"disabled",)"
                        R"("skills":"disabled","selection_supported":true})");
  jt::expect_reads<ResolvedTools>({
      {R"({"strategy":"native_inherited","external_mcp":"inherited_unknown","skills":"inherited_unknown",)"
       R"("selection_supported":false,"frozen_set":null,"extra":true})",
       kNative},
      {R"(["native_inherited",null,"inherited_unknown","inherited_unknown",false])", kNative},
  });
  jt::expect_refusals<ResolvedTools>({
      {R"({"strategy":"native_inherited","builtin_tools":null,"external_mcp":"inherited_unknown","skills":"inherited_unknown"})",
       "missing field `selection_supported`"},
      {R"({"strategy":"s","external_mcp":"e","skills":"k","selection_supported":false,"requested_resources":null})",
       "invalid type: null, expected a sequence"},
      {R"(["native_inherited",null,"inherited_unknown","inherited_unknown"])",
       "invalid length 4, expected struct ResolvedTools with 7 elements"},
  });
}

TEST(SnapshotInstanceForm, OptionalSettingsAreLeftOut) {
  jt::expect_round_trip(SnapshotInstance{"w1", "4", "Worker", "codex", {}, {}, {}, {}},
                        R"({"instance_id":"w1","version":"4","label":"Worker","runtime":"codex"})");
  jt::expect_round_trip(SnapshotInstance{"w1", "4", "Worker", "codex", {}, {}, false, {}},
                        R"({"instance_id":"w1","version":"4","label":"Worker","runtime":"codex","fast_mode":false})");
  jt::expect_reads<SnapshotInstance>({
      {R"({"instance_id":"w1","version":"4","label":"Worker","runtime":"codex","reasoning_effort":null})",
       SnapshotInstance{"w1", "4", "Worker", "codex", {}, {}, {}, {}}},
      {R"(["w1","4","Worker","claude","high"])", SnapshotInstance{"w1", "4", "Worker", "claude", "high", {}, {}, {}}},
  });
  jt::expect_refusals<SnapshotInstance>({
      {R"({"instance_id":"w1","version":4,"label":"Worker","runtime":"codex"})",
       "invalid type: integer `4`, expected a string"},
      {R"(["w1","4","Worker"])", "invalid length 3, expected struct SnapshotInstance with 8 elements"},
  });
}

TEST(ExecutionSnapshotForm, WritesThirteenMembers) {
  const ExecutionSnapshot snapshot{std::nullopt,
                                   "plan-1",
                                   "2",
                                   "a",
                                   SnapshotInstance{"w1", "4", "Worker", "codex", {}, {}, {}, {}},
                                   app::RoleDefinition{"dev", "Developer", ""},
                                   "automatic",
                                   ResolvedModel{"inherit", std::nullopt, "native"},
                                   kNative,
                                   std::nullopt,
                                   200,
                                   {},
                                   "owned_instance_profile"};
  const std::string text =
      R"({"template_ref":null,"plan_id":"plan-1","plan_version":"2","step_id":"a","instance":{"instance_id":"w1",)"
      R"("version":"4","label":"Worker","runtime":"codex"},"role":{"role_id":"dev","label":"Developer","instructions":""},)"
      R"("mode":"automatic","model":{"kind":"inherit","id":null,"source":"native"},"tools":)" + std::string(kNativeText) +
      R"(,"per_run_max_turns":null,"project_max_turns_at_dispatch":200,"dependencies":[],)"
      R"("native_configuration_source":"owned_instance_profile"})";
  jt::expect_round_trip(snapshot, text);

  std::string without_limit = text;
  without_limit.erase(without_limit.find(R"("per_run_max_turns":null,)"), std::string_view(R"("per_run_max_turns":null,)").size());
  jt::expect_reads<ExecutionSnapshot>({{without_limit, snapshot}});
  std::string without_dependencies = text;
  without_dependencies.erase(without_dependencies.find(R"("dependencies":[],)"), std::string_view(R"("dependencies":[],)").size());
  jt::expect_refusals<ExecutionSnapshot>({{without_dependencies, "missing field `dependencies`"}});

  // A run's copy takes the dependencies as they stand at dispatch; the
  // authorization's snapshot keeps its own.
  ExecutionSnapshot authorized = snapshot;
  authorized.dependencies = {{"t0", 2, "acc-2"}};
  const auto run = app::customization::snapshot_for_run(authorized, {{"t0", "s0", "S", 3, true, "acc-3"}});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->dependencies, (std::vector<app::DependencyAcceptance>{{"t0", 3, "acc-3"}}));
  EXPECT_EQ(authorized.dependencies[0].revision, 2u);
  EXPECT_EQ(app::customization::snapshot_for_run(authorized, {{"t0", "s0", "S", 3, false, std::nullopt}}).error(),
            app::ApplicationError::DependencyUnsatisfied);
}

TEST(RunBudgetGrantForm, FourRequiredMembers) {
  jt::expect_round_trip(RunBudgetGrant{"cmd-1", 40, 80, "needs more turns"},
                        R"({"command_id":"cmd-1","previous_limit":40,"new_limit":80,"reason":"needs more turns"})");
  jt::expect_refusals<RunBudgetGrant>({{R"({"command_id":"c","previous_limit":1,"new_limit":2})", "missing field `reason`"},
                                       {R"(["c",1,2])", "invalid length 3, expected struct RunBudgetGrant with 4 elements"}});
}

}  // namespace
