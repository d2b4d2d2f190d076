// The store side of the retry gate: a retry of a withdrawn or ended run is
// allowed only under that run's latest side-effect check, when the check
// still describes the run, says it is safe and nothing of the run is in
// flight.
#include "korvelin-application/side_effects.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/tests/store_task_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

class StoreRetryGate : public StoreTaskSteps {
 protected:
  void SetUp() override {
    StoreTaskSteps::SetUp();
    create("t1").value();
    run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
    run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  }
  void withdraw() { run("t1", 3, Command{cmd::WithdrawRun{"r1", "w1", "not needed", 5}}).value(); }
  // A check of the run as it stands now, or with `state` in its place.
  Result<void> record(std::string id, SideEffectConclusion conclusion,
                      std::optional<RunSideEffectState> state = std::nullopt) {
    RunSideEffectCheck check;
    check.check_id = std::move(id);
    check.task_id = "t1";
    check.run_id = "r1";
    if (state) {
      check.observed_state = *state;
    } else {
      const auto task = load_task(store(), "t1").value().task;
      KV_TRY(check.observed_state, records::current_side_effect_state(side_effect_reads(c()), task, task.runs.back()));
    }
    check.conclusion = conclusion;
    check.evidence = {"looked at the workspace"};
    check.checker = user();
    return insert_run_side_effect_check(c(), check);
  }
  std::string gate(std::string_view task_id, std::string_view check_id) {
    auto result = check_retry_side_effects(store(), task_id, check_id);
    return result ? "ok" : error_of(result);
  }
};

TEST_F(StoreRetryGate, OnlyTheLatestSafeCheckOfAnEndedRunOpensTheGate) {
  create("t2").value();
  EXPECT_EQ(gate("t2", "k1"), "BindingMismatch");        // no run at all
  EXPECT_EQ(gate("t9", "k1"), "NotFound");
  EXPECT_EQ(gate("t1", "k1"), "SideEffectCheckRequired");  // the run is live
  withdraw();
  EXPECT_EQ(gate("t1", "k1"), "SideEffectCheckRequired");  // no check yet

  ASSERT_TRUE(ok(record("k1", SideEffectConclusion::safe_to_retry)));
  EXPECT_EQ(gate("t1", "k1"), "ok");
  EXPECT_EQ(gate("t1", "k0"), "SideEffectCheckRequired");  // not the latest check's id

  ASSERT_TRUE(ok(record("k2", SideEffectConclusion::needs_reconciliation)));
  EXPECT_EQ(gate("t1", "k2"), "SideEffectCheckRequired");  // latest, but not safe
  EXPECT_EQ(gate("t1", "k1"), "SideEffectCheckRequired");  // safe, but superseded

  RunSideEffectState stale;
  stale.terminal = RunTerminalState::succeeded;
  stale.dispatched_revision = 7;
  ASSERT_TRUE(ok(record("k3", SideEffectConclusion::safe_to_retry, stale)));
  EXPECT_EQ(gate("t1", "k3"), "SideEffectCheckRequired");  // no longer describes the run
}

TEST_F(StoreRetryGate, TheGateOnlyReads) {
  withdraw();
  ASSERT_TRUE(ok(record("k1", SideEffectConclusion::safe_to_retry)));
  const auto before = c().query_one<std::int64_t>("SELECT total_changes()").value();
  EXPECT_EQ(gate("t1", "k1"), "ok");
  EXPECT_EQ(gate("t1", "k0"), "SideEffectCheckRequired");
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT total_changes()").value(), before);
  EXPECT_TRUE(c().autocommit());
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
