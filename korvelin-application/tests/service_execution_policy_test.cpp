// Dispatch rules, task execution policies and run side-effect checks
// through the application service.
#include "korvelin-application/service/execution_policy_commands.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

DispatchRuleDefinition definition(std::string name = "default rule") {
  return DispatchRuleDefinition{std::move(name), "w1", {"w2"}, false};
}

TEST_F(ServiceTest, DispatchRulesAreVersionedByTheUser) {
  const auto first = change_dispatch_rule(service(), kUser, "r-1", "rule-1", 0, definition());
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->version, "1");
  const auto again = change_dispatch_rule(service(), kUser, "r-1", "rule-1", 0, definition());
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(error_of(change_dispatch_rule(service(), kUser, "r-1", "rule-1", 0, definition("other"))),
            "IdempotencyConflict");
  EXPECT_EQ(error_of(change_dispatch_rule(service(), kUser, "r-2", "rule-1", 0, definition())), "VersionConflict");
  const auto second = change_dispatch_rule(service(), kUser, "r-3", "rule-1", 1, definition("second"));
  ASSERT_TRUE(ok(second));
  EXPECT_EQ(second->version, "2");
  EXPECT_EQ(error_of(change_dispatch_rule(service(), kCoordinator, "r-4", "rule-1", 2, definition())), "Forbidden");
  EXPECT_EQ(error_of(change_dispatch_rule(service(), kUser, "r-5", "rule-1", 2, DispatchRuleDefinition{"x", "w1", {"w1"}, false})),
            "InvalidInput");
  EXPECT_EQ(error_of(change_dispatch_rule(service(), kUser, "r-6", "rule 1", 0, definition())), "InvalidInput");
  EXPECT_EQ(count("dispatch_rule_versions"), 2);
}

TEST_F(ServiceTest, ExecutionPoliciesFollowTheTask) {
  dispatched();
  ASSERT_TRUE(ok(change_dispatch_rule(service(), kUser, "r-1", "rule-1", 0, definition())));
  TaskExecutionPolicyInput input{DispatchRuleRef{"rule-1", "1"}, 2, 20, std::nullopt};
  const auto receipt = set_task_execution_policy(service(), kUser, "p-1", "t1", 3, 0, input);
  ASSERT_TRUE(ok(receipt));
  EXPECT_EQ(receipt->version, 4u);
  EXPECT_EQ(receipt->policy.version, "1");
  EXPECT_EQ(version(), 4u);
  EXPECT_EQ(count("task_steps"), 3);  // the version moved without a step
  const auto again = set_task_execution_policy(service(), kUser, "p-1", "t1", 3, 0, input);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *receipt);

  EXPECT_EQ(error_of(set_task_execution_policy(service(), kUser, "p-2", "t1", 4, 0, input)), "VersionConflict");
  EXPECT_EQ(error_of(set_task_execution_policy(service(), kCoordinator, "p-3", "t1", 4, 1, input)), "Forbidden");
  input.rule_ref = DispatchRuleRef{"rule-1", "7"};
  EXPECT_EQ(error_of(set_task_execution_policy(service(), kUser, "p-4", "t1", 4, 1, input)), "NotFound");
  input.rule_ref.reset();
  input.per_run_max_turns = 0;
  EXPECT_EQ(error_of(set_task_execution_policy(service(), kUser, "p-5", "t1", 4, 1, input)), "InvalidInput");
  input.per_run_max_turns.reset();
  ASSERT_TRUE(ok(set_task_execution_policy(service(), kUser, "p-6", "t1", 4, 1, input)));

  // A pending authorization of the current revision holds the policy.
  ASSERT_TRUE(ok(run("c2-create", 0, cmd::Create{"coord-1", requirements()}, kCoordinator, {}, "t2")));
  ASSERT_TRUE(ok(run("c2-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}, kCoordinator, {}, "t2")));
  EXPECT_EQ(error_of(set_task_execution_policy(service(), kUser, "p-7", "t2", 2, 0, input)), "InvalidTransition");
}

TEST_F(ServiceTest, SideEffectChecksObserveAnEndedRun) {
  dispatched();
  const RunSideEffectCheckInput safe{"check-1", "r1", RunTerminalState::failed, SideEffectConclusion::safe_to_retry,
                                     {"nothing was written"}};
  EXPECT_EQ(error_of(record_run_side_effect_check(service(), kCoordinator, "x-1", "t1", 3, safe)),
            "SideEffectCheckRequired");  // still live
  ASSERT_TRUE(ok(run("f-exit", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Failed}), kRuntime)));
  EXPECT_EQ(error_of(record_run_side_effect_check(service(), kWorker, "x-2", "t1", 4, safe)), "Forbidden");
  RunSideEffectCheckInput wrong = safe;
  wrong.observed_terminal_state = RunTerminalState::succeeded;
  EXPECT_EQ(error_of(record_run_side_effect_check(service(), kCoordinator, "x-3", "t1", 4, wrong)), "BindingMismatch");
  wrong = safe;
  wrong.run_id = "r9";
  EXPECT_EQ(error_of(record_run_side_effect_check(service(), kCoordinator, "x-4", "t1", 4, wrong)), "NotFound");

  const auto receipt = record_run_side_effect_check(service(), kCoordinator, "x-5", "t1", 4, safe);
  ASSERT_TRUE(ok(receipt));
  EXPECT_EQ(receipt->version, 5u);
  EXPECT_EQ(receipt->check.observed_state.terminal, RunTerminalState::failed);
  EXPECT_EQ(receipt->check.checker.subject, "lab-channel");
  const auto again = record_run_side_effect_check(service(), kCoordinator, "x-5", "t1", 4, safe);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *receipt);
  EXPECT_EQ(error_of(record_run_side_effect_check(service(), kCoordinator, "x-6", "t1", 5, safe)),
            "IdempotencyConflict");  // the check id is taken
  EXPECT_EQ(count("run_side_effect_checks"), 1);

  EXPECT_TRUE(ok(require_run_side_effect_check(service(), "t1", "check-1")));
  EXPECT_EQ(error_of(require_run_side_effect_check(service(), "t1", "check-0")), "SideEffectCheckRequired");
  EXPECT_EQ(error_of(require_run_side_effect_check(service(), "t1", "check 1")), "InvalidInput");
  // A newer check of the run replaces it.
  const RunSideEffectCheckInput careful{"check-2", "r1", RunTerminalState::failed,
                                        SideEffectConclusion::needs_reconciliation, {"unsure"}};
  ASSERT_TRUE(ok(record_run_side_effect_check(service(), kCoordinator, "x-7", "t1", 5, careful)));
  EXPECT_EQ(error_of(require_run_side_effect_check(service(), "t1", "check-1")), "SideEffectCheckRequired");
  EXPECT_EQ(error_of(require_run_side_effect_check(service(), "t1", "check-2")), "SideEffectCheckRequired");
}

}  // namespace
}  // namespace korvelin::application::testing
