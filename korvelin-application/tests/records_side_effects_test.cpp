#include "korvelin-application/side_effects.hpp"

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
using app::RetryDispatchCheck;
using app::RunSideEffectCheck;
using app::RunSideEffectState;
using app::RunTerminalState;
using app::SideEffectConclusion;
using domain::task::Task;

const domain::Principal kUser{"p1", "me", domain::role::User{}};
const domain::Role kCoordinator = domain::role::Coordinator{"coord-1"};

// A task whose runs r1..rn were each dispatched as a retry of the one
// before, every run but the last ending Failed; the last one too when
// `last_ended`.
Task task_with_runs(int runs, bool last_ended = true) {
  Task task = Task::create("p1", "t1", "coord-1", {"Goal", "Scope", {"D"}, {"C"}});
  for (int k = 1; k <= runs; ++k) {
    const std::string run = "r" + std::to_string(k);
    EXPECT_TRUE(task.authorize("a" + std::to_string(k), 1, "w1", domain::execution_target::NewRun{}));
    std::optional<domain::task::RunRetry> retry;
    if (k > 1) retry = domain::task::RunRetry{"r" + std::to_string(k - 1), "again"};
    EXPECT_TRUE(task.dispatch(run, "a" + std::to_string(k), retry));
    if (k < runs || last_ended) {
      EXPECT_TRUE(task.record_exit(run, domain::ExitOutcome::Failed));
    }
  }
  return task;
}

struct Store {
  std::optional<RunSideEffectCheck> latest;
  std::vector<app::RunSideEffectInput> inputs;
  app::Result<void> settled = {};
  app::records::SideEffectReads reads() {
    return {[this](std::string_view, std::string_view) -> app::Result<std::optional<RunSideEffectCheck>> { return latest; },
            [this](std::string_view, std::string_view) -> app::Result<std::vector<app::RunSideEffectInput>> { return inputs; },
            [this](std::string_view, std::string_view) { return settled; }};
  }
  // A safe check of the task's last run as it stands now.
  void check_safe(const Task& task, std::string id = "chk-1") {
    RunSideEffectState state = RunSideEffectState::of_run(task.runs.back()).value();
    state.unconfirmed_inputs = inputs;
    latest = RunSideEffectCheck{std::move(id), task.id, task.runs.back().id, state, SideEffectConclusion::safe_to_retry,
                                {"looked at the outbox"}, kUser};
  }
};

TEST(RunSideEffectForms, WriteAndRead) {
  const RunSideEffectCheck check{"chk-1",
                                 "t1",
                                 "r1",
                                 {RunTerminalState::withdrawn, 1, {2}, true, false, {{7, 1, "written"}}},
                                 SideEffectConclusion::safe_to_retry,
                                 {"seen"},
                                 kUser};
  jt::expect_round_trip(check, R"({"check_id":"chk-1","task_id":"t1","run_id":"r1","observed_state":{"terminal":"withdrawn",)"
                               R"("dispatched_revision":1,"adopted_revisions":[2],"delivered":true,"started":false,)"
                               R"("unconfirmed_inputs":[{"message_id":7,"attempt":1,"state":"written"}]},)"
                               R"("conclusion":"safe_to_retry","evidence":["seen"],"checker":{"project":"p1","subject":"me","role":"User"}})");
  jt::expect_refusals<RunSideEffectCheck>({
      {R"({"check_id":"c"})", "missing field `task_id`"},
      {R"(["c","t","r"])", "invalid length 3, expected struct RunSideEffectCheck with 7 elements"},
  });
  jt::expect_refusals<app::RunSideEffectCheckInput>({
      {R"({"check_id":"c","run_id":"r","observed_terminal_state":"done","conclusion":"safe_to_retry","evidence":[]})",
       "unknown variant `done`, expected one of `succeeded`, `failed`, `interrupted`, `withdrawn`"},
  });
}

TEST(RunSideEffectState, OfEndedOrWithdrawnRunsOnly) {
  const Task live = task_with_runs(1, false);
  EXPECT_EQ(RunSideEffectState::of_run(live.runs[0]).error(), ApplicationError::SideEffectCheckRequired);
  Task withdrawn = live;
  ASSERT_TRUE(withdrawn.withdraw_run("r1", "c1", std::nullopt, "no", 5));
  EXPECT_EQ(RunSideEffectState::of_run(withdrawn.runs[0])->terminal, RunTerminalState::withdrawn);
  EXPECT_EQ(RunSideEffectState::of_run(task_with_runs(1).runs[0])->terminal, RunTerminalState::failed);
}

TEST(RunSideEffectCheckInputValidate, IdsAndEvidence) {
  const app::RunSideEffectCheckInput good{"chk", "r1", RunTerminalState::failed, SideEffectConclusion::safe_to_retry, {"e"}};
  EXPECT_TRUE(good.validate());
  for (auto change : std::vector<std::function<void(app::RunSideEffectCheckInput&)>>{
           [](auto& i) { i.evidence.clear(); },
           [](auto& i) { i.evidence.assign(101, "e"); },
           [](auto& i) { i.evidence = {" \t"}; },
           [](auto& i) { i.check_id = "c 1"; },
           [](auto& i) { i.run_id = std::string(513, 'r'); },
       }) {
    auto input = good;
    change(input);
    EXPECT_EQ(input.validate().error(), ApplicationError::InvalidInput);
  }
}

TEST(AuthorizeSideEffectCheck, UserOrTheTasksCoordinator) {
  const Task task = task_with_runs(1);
  EXPECT_TRUE(app::records::authorize_side_effect_check(domain::role::User{}, task));
  EXPECT_TRUE(app::records::authorize_side_effect_check(kCoordinator, task));
  EXPECT_TRUE(app::records::authorize_side_effect_check(domain::role::Instance{"coord-1"}, task));
  EXPECT_EQ(app::records::authorize_side_effect_check(domain::role::Coordinator{"other"}, task).error(),
            ApplicationError::Forbidden);
  EXPECT_EQ(app::records::authorize_side_effect_check(domain::role::Dispatcher{}, task).error(), ApplicationError::Forbidden);
}

TEST(CheckRetry, RunsLimitAndLatestCheck) {
  const app::TaskExecutionPolicy policy{"1", std::nullopt, 2, std::nullopt, std::nullopt};
  Store store;
  const Task fresh = Task::create("p1", "t1", "coord-1", {"Goal", "Scope", {"D"}, {"C"}});
  EXPECT_TRUE(app::records::check_retry(store.reads(), fresh, policy, std::nullopt, kCoordinator));
  EXPECT_EQ(app::records::check_retry(store.reads(), fresh, policy, RetryDispatchCheck{"r1", "x", "chk-1"}, kCoordinator).error(),
            ApplicationError::BindingMismatch);

  const Task one = task_with_runs(1);
  store.check_safe(one);
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, std::nullopt, kCoordinator).error(),
            ApplicationError::SideEffectCheckRequired);
  EXPECT_TRUE(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-1"}, kCoordinator));
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r0", "x", "chk-1"}, kCoordinator).error(),
            ApplicationError::BindingMismatch);
  // Not the latest check of the run.
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-0"}, kCoordinator).error(),
            ApplicationError::SideEffectCheckRequired);
  // The run's outbox moved on after the check.
  store.inputs = {{7, 1, "reconcile"}};
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-1"}, kCoordinator).error(),
            ApplicationError::SideEffectCheckRequired);
  store.check_safe(one, "chk-2");
  EXPECT_TRUE(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-2"}, kCoordinator));
  store.latest->conclusion = SideEffectConclusion::needs_reconciliation;
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-2"}, kCoordinator).error(),
            ApplicationError::SideEffectCheckRequired);
  store.check_safe(one, "chk-2");
  store.settled = std::unexpected<ApplicationError>(ApplicationError::SideEffectCheckRequired);
  EXPECT_EQ(app::records::check_retry(store.reads(), one, policy, RetryDispatchCheck{"r1", "x", "chk-2"}, kCoordinator).error(),
            ApplicationError::SideEffectCheckRequired);

  // Two earlier retries use up a limit of 2 for everyone but the user.
  Store three_store;
  const Task three = task_with_runs(3);
  three_store.check_safe(three);
  const RetryDispatchCheck retry{"r3", "again", "chk-1"};
  EXPECT_EQ(app::records::check_retry(three_store.reads(), three, policy, retry, kCoordinator).error(),
            ApplicationError::RetryLimitExhausted);
  EXPECT_TRUE(app::records::check_retry(three_store.reads(), three, policy, retry, domain::role::User{}));
  const app::TaskExecutionPolicy none{"1", std::nullopt, 0, std::nullopt, std::nullopt};
  EXPECT_EQ(app::records::check_retry(store.reads(), one, none, RetryDispatchCheck{"r1", "x", "chk-2"}, kCoordinator).error(),
            ApplicationError::RetryLimitExhausted);
}

TEST(CheckRetry, ALiveLastRunNeedsACheck) {
  Store store;
  const Task live = task_with_runs(1, false);
  store.latest = RunSideEffectCheck{"chk-1", "t1", "r1", {}, SideEffectConclusion::safe_to_retry, {"e"}, kUser};
  EXPECT_EQ(app::records::check_retry_side_effects(store.reads(), live, "chk-1").error(),
            ApplicationError::SideEffectCheckRequired);
  store.latest.reset();
  EXPECT_EQ(app::records::check_retry_side_effects(store.reads(), task_with_runs(1), "chk-1").error(),
            ApplicationError::SideEffectCheckRequired);
}

}  // namespace
