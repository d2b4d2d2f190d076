#include "korvelin-application/dispatch_selection.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace jt = korvelin::json::testing;
using app::ApplicationError;
using app::DispatchApproval;
using app::DispatchCandidateSkip;
using app::DispatchCandidateSkipKind;
using app::DispatchRuleRef;
using app::DispatchSelection;
using app::TaskExecutionPolicy;

const domain::Principal kUser{"p1", "me", domain::role::User{}};
const domain::Principal kCoordinator{"p1", "c", domain::role::Coordinator{"coord-1"}};
const app::ResolvedTools kNative{"native_inherited", std::nullopt, "inherited_unknown", "inherited_unknown", false, {}, {}};

DispatchSelection selection(std::string instance = "P") {
  return DispatchSelection{"7",
                           std::nullopt,
                           app::SnapshotInstance{std::move(instance), "3", "Worker", "codex", {}, {}, {}, {}},
                           "automatic",
                           app::ResolvedModel{"inherit", std::nullopt, "native"},
                           kNative,
                           std::nullopt,
                           200,
                           "owned_instance_profile",
                           {}};
}

DispatchCandidateSkip skip(std::string id) { return {std::move(id), DispatchCandidateSkipKind::incompatible, "busy"}; }

// The task store's side: a rule r1 version 1 with candidates P, F1, F2.
struct Store {
  std::optional<app::TaskCustomization> customization;
  bool allow_pre_start_fallback = false;
  app::records::DispatchSelectionReads reads() {
    return {[this](std::string_view) -> app::Result<std::optional<app::TaskCustomization>> { return customization; },
            [this](std::string_view rule, std::uint64_t version) -> app::Result<std::optional<app::DispatchRule>> {
              if (rule != "r1" || version != 1) return std::optional<app::DispatchRule>{};
              return std::optional<app::DispatchRule>{
                  app::DispatchRule{"r1", "1", {"Lane", "P", {"F1", "F2"}, allow_pre_start_fallback}}};
            }};
  }
};

app::Result<void> check(Store& store, const TaskExecutionPolicy& policy, const DispatchSelection& s,
                        const domain::Principal& principal, const std::optional<app::ExecutionSnapshot>& snapshot = {}) {
  return app::records::check_dispatch_selection(store.reads(), "t1", policy, DispatchApproval{s, std::nullopt},
                                                principal, snapshot);
}

const TaskExecutionPolicy kPolicy{"7", std::nullopt, 0, std::nullopt, std::nullopt};
const TaskExecutionPolicy kRulePolicy{"7", DispatchRuleRef{"r1", "1"}, 0, std::nullopt, std::nullopt};

TEST(DispatchSelectionForm, WritesTenMembersAndRefusesUnknownOnes) {
  DispatchSelection s = selection();
  s.skipped_candidates = {skip("F0")};
  const std::string text =
      R"({"policy_version":"7","rule_ref":null,"instance":{"instance_id":"P","version":"3","label":"Worker",)"
      R"("runtime":"codex"},"mode":"automatic","model":{"kind":"inherit","id":null,"source":"native"},)"
      R"("tools":{"strategy":"native_inherited","builtin_tools":null,"external_mcp":"inherited_unknown",)"
      R"("skills":"inherited_unknown","selection_supported":false},"per_run_max_turns":null,)"
      R"("project_max_turns_at_dispatch":200,"native_configuration_source":"owned_instance_profile",)"
      R"("skipped_candidates":[{"instance_id":"F0","kind":"incompatible","reason":"busy"}]})";
  jt::expect_round_trip(s, text);
  jt::expect_round_trip(app::DispatchSelectionGrant{"a1", 2, DispatchApproval{s, app::RetryDispatchCheck{"r1", "again", "chk"}}, kUser},
                        R"({"authorization_id":"a1","revision":2,"approval":{"selection":)" + text +
                            R"(,"retry":{"after":"r1","reason":"again","side_effect_check_id":"chk"}},)"
                            R"("actor":{"project":"p1","subject":"me","role":"User"}})");
  std::string without_skips = text;
  without_skips.replace(without_skips.find(R"(,"skipped_candidates")"), std::string::npos, "}");
  jt::expect_reads<DispatchSelection>({{without_skips, selection()}});
  std::string extra = without_skips;
  extra.insert(extra.size() - 1, R"(,"note":1)");
  jt::expect_refusals<DispatchSelection>({
      {extra, "unknown field `note`, expected one of `policy_version`, `rule_ref`, `instance`, `mode`, `model`, `tools`, "
              "`per_run_max_turns`, `project_max_turns_at_dispatch`, `native_configuration_source`, `skipped_candidates`"},
  });
  jt::expect_refusals<app::RetryDispatchCheck>({{R"({"after":"r1","reason":"x"})", "missing field `side_effect_check_id`"},
                                                {R"({"after":"r1","reason":"x","side_effect_check_id":"c","y":0})",
                                                 "unknown field `y`, expected one of `after`, `reason`, `side_effect_check_id`"}});
  jt::expect_refusals<app::DispatchCandidateSkip>(
      {{R"({"instance_id":"F","kind":"gone","reason":"x"})", "unknown variant `gone`, expected `confirmed_unavailable` or `incompatible`"}});
}

TEST(DispatchApprovalValidate, TextsLimitsAndRetry) {
  const auto with = [](std::function<void(DispatchApproval&)> change) {
    DispatchApproval approval{selection(), std::nullopt};
    change(approval);
    return approval.validate();
  };
  EXPECT_TRUE(with([](auto&) {}));
  for (const auto& change : std::vector<std::function<void(DispatchApproval&)>>{
           [](auto& a) { a.selection.policy_version = "0"; },
           [](auto& a) { a.selection.mode = "Fine"; },
           [](auto& a) { a.selection.mode = "manual"; },
           [](auto& a) { a.selection.per_run_max_turns = 0; },
           [](auto& a) { a.selection.instance.version = "v3"; },
           [](auto& a) { a.selection.instance.label = " "; },
           [](auto& a) { a.selection.model.id = ""; },
           [](auto& a) { a.selection.tools.builtin_tools = std::vector<std::string>(101, "Read"); },
           [](auto& a) { a.selection.skipped_candidates = {skip("has space")}; },
           [](auto& a) { a.retry = app::RetryDispatchCheck{"r1", std::string(16385, 'x'), "chk"}; },
           [](auto& a) { a.retry = app::RetryDispatchCheck{"r 1", "again", "chk"}; },
       }) {
    EXPECT_EQ(with(change).error(), ApplicationError::InvalidInput);
  }
}

TEST(CheckDispatchSelection, PolicyRuleAndLimits) {
  Store store;
  EXPECT_TRUE(check(store, kPolicy, selection(), kCoordinator));
  DispatchSelection padded = selection();
  padded.policy_version = "07";
  EXPECT_EQ(check(store, kPolicy, padded, kUser).error(), ApplicationError::VersionConflict);

  DispatchSelection with_rule = selection();
  with_rule.rule_ref = DispatchRuleRef{"r1", "1"};
  EXPECT_EQ(check(store, kPolicy, with_rule, kUser).error(), ApplicationError::Forbidden);
  EXPECT_EQ(check(store, kRulePolicy, selection(), kCoordinator).error(), ApplicationError::Forbidden);
  EXPECT_TRUE(check(store, kRulePolicy, selection(), kUser));  // the user may leave the rule

  DispatchSelection skipped = selection();
  skipped.skipped_candidates = {skip("X")};
  EXPECT_EQ(check(store, kPolicy, skipped, kUser).error(), ApplicationError::InvalidInput);

  // Policy 40, customization 25: the run carries 25.
  TaskExecutionPolicy limited = kPolicy;
  limited.per_run_max_turns = 40;
  store.customization = app::TaskCustomization{"plan", "1", "a", std::nullopt, {"dev", "Dev", ""}, "w1",
                                               app::ReviewPolicy::coordinator_or_user,
                                               {app::model_selection::Inherit{}, app::tool_selection::Inherit{}, 25u}, {}};
  DispatchSelection s25 = selection();
  s25.per_run_max_turns = 25;
  DispatchSelection s40 = selection();
  s40.per_run_max_turns = 40;
  EXPECT_TRUE(check(store, limited, s25, kUser));
  EXPECT_EQ(check(store, limited, s40, kUser).error(), ApplicationError::BindingMismatch);
  store.customization.reset();
  EXPECT_TRUE(check(store, limited, s40, kUser));
  EXPECT_EQ(check(store, kPolicy, s25, kUser).error(), ApplicationError::BindingMismatch);
}

TEST(CheckDispatchSelection, FollowsTheRulesCandidateOrder) {
  const auto ruled = [](std::string instance, std::vector<std::string> skips) {
    DispatchSelection s = selection(std::move(instance));
    s.rule_ref = DispatchRuleRef{"r1", "1"};
    for (auto& id : skips) s.skipped_candidates.push_back(skip(std::move(id)));
    return s;
  };
  Store store;
  EXPECT_TRUE(check(store, kRulePolicy, ruled("P", {}), kCoordinator));
  EXPECT_TRUE(check(store, kRulePolicy, ruled("F2", {"P", "F1"}), kUser));
  for (const auto& skips : std::vector<std::vector<std::string>>{{"F1", "P"}, {"P"}, {"P", "F1", "F2"}}) {
    EXPECT_EQ(check(store, kRulePolicy, ruled("F2", skips), kUser).error(), ApplicationError::Forbidden);
  }
  EXPECT_EQ(check(store, kRulePolicy, ruled("F2", {"P", "F1"}), kCoordinator).error(), ApplicationError::Forbidden);
  store.allow_pre_start_fallback = true;
  EXPECT_TRUE(check(store, kRulePolicy, ruled("F2", {"P", "F1"}), kCoordinator));
  EXPECT_EQ(check(store, kRulePolicy, ruled("Q", {}), kUser).error(), ApplicationError::Forbidden);

  TaskExecutionPolicy missing_version = kRulePolicy;
  missing_version.rule_ref->version = "2";
  DispatchSelection s = ruled("P", {});
  s.rule_ref->version = "2";
  EXPECT_EQ(check(store, missing_version, s, kUser).error(), ApplicationError::NotFound);
}

TEST(CheckDispatchSelection, AgreesWithTheExecutionSnapshot) {
  Store store;
  const app::ExecutionSnapshot snapshot{std::nullopt, "plan", "1", "a", selection().instance, {"dev", "Dev", ""},
                                        "automatic", selection().model, kNative, std::nullopt, 200, {},
                                        "owned_instance_profile"};
  EXPECT_TRUE(check(store, kPolicy, selection(), kUser, snapshot));
  DispatchSelection fine = selection();
  fine.mode = "fine";
  EXPECT_EQ(check(store, kPolicy, fine, kUser, snapshot).error(), ApplicationError::BindingMismatch);
  DispatchSelection other_project_limit = selection();
  other_project_limit.project_max_turns_at_dispatch = 100;
  EXPECT_EQ(check(store, kPolicy, other_project_limit, kUser, snapshot).error(), ApplicationError::BindingMismatch);
  // Pinned tools named by the policy are held against the selection's tools.
  TaskExecutionPolicy pinned = kPolicy;
  pinned.tools = app::ToolSelection{app::tool_selection::InheritPlusPinned{{{"r1", "1", app::ToolResourceKind::mcp}}}};
  EXPECT_EQ(check(store, pinned, selection(), kUser).error(), ApplicationError::ConfigurationConfirmationRequired);
}

}  // namespace
