// Run withdrawal and coordinator handoff through the application service.
#include "korvelin-application/service/outbox_delivery.hpp"
#include "korvelin-application/service/run_withdrawal.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

class WithdrawalTest : public ServiceTest {
 protected:
  Result<CommandResult> withdraw(std::string id, std::uint64_t expected, std::string_view key = kCoordinator) {
    return withdraw_run(service(), key, {id, "t1", expected, cmd::WithdrawRun{"r1", id, "not needed", 5000}});
  }
};

TEST_F(WithdrawalTest, ARunThatNeverBeganIsWithdrawnWithItsMessages) {
  dispatched();
  const auto first = withdraw("c-withdraw", 3);
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->version, 4u);
  EXPECT_TRUE(first->outbox_ids.empty());
  auto retired = c().query_one<std::string, std::int64_t>("SELECT retired,retired_at FROM outbox WHERE kind='Execute'");
  ASSERT_TRUE(retired.has_value());
  EXPECT_EQ(*retired, std::make_tuple(std::string("run_withdrawn"), std::int64_t{5000}));
  auto task = sqlite::load_task(service().store, "t1");
  ASSERT_TRUE(ok(task));
  EXPECT_TRUE(task->task.find_run("r1")->withdrawal.has_value());

  const auto again = withdraw("c-withdraw", 3);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(error_of(withdraw("c-withdraw-2", 4)), "InvalidTransition");  // no longer live
}

TEST_F(WithdrawalTest, WhoMayWithdrawAndWhatCounts) {
  dispatched();
  EXPECT_EQ(error_of(withdraw("c-w1", 3, kUser)), "PolicyDenied");
  EXPECT_EQ(error_of(withdraw("c-w2", 3, kWorker)), "Forbidden");
  EXPECT_EQ(error_of(withdraw("c-w3", 2)), "VersionConflict");
  EXPECT_EQ(error_of(withdraw_run(service(), kCoordinator, {"c-w4", "t1", 3, cmd::WithdrawRun{"r9", "c-w4", "x", 0}})),
            "NotFound");
  EXPECT_EQ(error_of(withdraw_run(service(), kCoordinator, {"c-w5", "t1", 3, cmd::WithdrawRun{"r1", "c-other", "x", 0}})),
            "InvalidInput");
  EXPECT_EQ(error_of(withdraw_run(service(), kCoordinator, {"c-w6", "t1", 3, cmd::Pause{"x"}})), "InvalidInput");
  // Once its message is being written, the run has begun.
  auto execute = c().query_one<std::int64_t>("SELECT id FROM outbox WHERE kind='Execute'");
  ASSERT_TRUE(execute.has_value());
  const auto claim = outbox::claim_message(service(), kDispatcher, *execute, "claim-1", 1000, 60000);
  ASSERT_TRUE(ok(claim));
  ASSERT_TRUE(ok(outbox::begin_writing(service(), kDispatcher, *claim, 1500)));
  EXPECT_EQ(error_of(withdraw("c-w7", 3)), "InvalidTransition");
}

class HandoffTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // t1 already belongs to coord-2; t2 to coord-1, with a dispatched run.
    ASSERT_TRUE(ok(run("c1-create", 0, cmd::Create{"coord-2", requirements()}, kUser, {}, "t1")));
    ASSERT_TRUE(ok(run("c2-create", 0, cmd::Create{"coord-1", requirements()}, kUser, {}, "t2")));
    ASSERT_TRUE(ok(run("c2-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}, kUser, {}, "t2")));
    ASSERT_TRUE(ok(run("c2-dispatch", 2, cmd::Dispatch{"r1", "a1", std::nullopt}, kUser, {}, "t2")));
  }
  Result<void> handoff(std::vector<HandoffTask> tasks, bool seamless = true, std::string id = "h1",
                       std::string_view key = kUser) {
    return coordinator_handoff(service(), key, id, tasks, std::string("coord-2"), seamless);
  }
};

TEST_F(HandoffTest, ASeamlessHandoffRebindsOnlyTasksOfAnotherCoordinator) {
  const std::vector<HandoffTask> tasks{{"t1", 1, false}, {"t2", 3, false}};
  ASSERT_TRUE(ok(handoff(tasks)));
  EXPECT_EQ(version("t1"), 1u);
  EXPECT_EQ(version("t2"), 4u);
  // Per-task ids count every listed task.
  auto ids = c().query_all<std::string>("SELECT id FROM commands WHERE id LIKE 'h1-%'");
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, std::vector<std::string>{"h1-task-1"});
  auto task = sqlite::load_task(service().store, "t2");
  ASSERT_TRUE(ok(task));
  EXPECT_EQ(task->task.coordinator_id, "coord-2");
  auto step = c().query_one<std::string>("SELECT operation FROM task_steps WHERE task_id='t2' ORDER BY seq DESC LIMIT 1");
  ASSERT_TRUE(step.has_value());
  EXPECT_NE(step->find(std::string(rebind_coordinator_reason)), std::string::npos);

  const std::string after = contents();
  EXPECT_TRUE(ok(handoff(tasks)));  // journalled: nothing new
  EXPECT_EQ(contents(), after);
  EXPECT_EQ(error_of(handoff(tasks, false)), "IdempotencyConflict");
}

TEST_F(HandoffTest, AStaleOrIncompleteListIsRefused) {
  const std::string before = contents();
  EXPECT_EQ(error_of(handoff({{"t2", 3, false}})), "VersionConflict");
  EXPECT_EQ(error_of(handoff({{"t2", 3, false}, {"t1", 1, false}})), "VersionConflict");
  EXPECT_EQ(error_of(handoff({{"t1", 1, false}, {"t2", 2, false}})), "VersionConflict");
  EXPECT_EQ(error_of(handoff({{"t1", 1, false}, {"t2", 3, false}}, true, "h1", kCoordinator)), "Forbidden");
  EXPECT_EQ(error_of(handoff({{"t1", 1, false}, {"t2", 3, false}}, true, std::string(510, 'h'))), "InvalidInput");
  EXPECT_EQ(contents(), before);
}

TEST_F(HandoffTest, TransferMovesRunsThatNeverBegan) {
  ASSERT_TRUE(ok(handoff({{"t1", 1, false}, {"t2", 3, true}}, false, "h-transfer")));
  auto task = sqlite::load_task(service().store, "t2");
  ASSERT_TRUE(ok(task));
  EXPECT_EQ(task->task.coordinator_id, "coord-2");
  EXPECT_EQ(task->version, 4u);
}

TEST_F(HandoffTest, TransferOfARunThatBeganChangesNothing) {
  registry_->register_principal("runtime-t2", principal(role::Runtime{"t2", "r1", "w1"}));
  ASSERT_TRUE(ok(run("f-delivery", std::nullopt, fact(fk::Delivery{}), "runtime-t2", {}, "t2")));
  const std::string before = contents();
  // The whole handoff fails as one.
  EXPECT_EQ(error_of(handoff({{"t1", 1, false}, {"t2", 4, true}}, true, "h-transfer")), "InvalidTransition");
  EXPECT_EQ(contents(), before);
}

}  // namespace
}  // namespace korvelin::application::testing
