#include "korvelin-domain/tests/task_fixture.hpp"

namespace {
using korvelin::domain::Assessment;
using korvelin::domain::EvidenceSource;
using korvelin::domain::ExecutionTarget;
using korvelin::domain::ExitOutcome;
using korvelin::domain::ReopenDestination;
using korvelin::domain::ReviewOutcome;
using korvelin::domain::SubmissionOutcome;
using korvelin::domain::Verdict;
namespace execution_target = korvelin::domain::execution_target;
using namespace korvelin::domain::task;
using namespace korvelin::domain::task::testing;
using E = TaskError;

const ExecutionTarget kNew = execution_target::NewRun{};
ExecutionTarget existing(std::string run) { return execution_target::ExistingRun{std::move(run)}; }

// r1 running at revision 1, task revised to 2.
Task revised_while_running() {
  Task t = running();
  EXPECT_TRUE(t.revise(1, requirements(), "more"));
  return t;
}

TEST(TaskAuthorize, RefusesInOrder) {
  expect_refusals({
      {"paused before anything", [] { return paused(fresh()); },
       [](Task& t) { return t.authorize("a1", 9, "i1", kNew); }, E::Paused},
      {"cancelled", [] { return cancelled(fresh()); }, [](Task& t) { return t.authorize("a1", 9, "i1", kNew); },
       E::Cancelled},
      {"accepted", [] { return accepted(); }, [](Task& t) { return t.authorize("a9", 9, "i1", kNew); }, E::Completed},
      {"stale revision", [] { return fresh(); }, [](Task& t) { return t.authorize("a1", 2, "i1", kNew); },
       E::StaleRevision},
      {"same id", [] { return authorized(); }, [](Task& t) { return t.authorize("a1", 1, "i2", existing("x")); },
       E::DuplicateAuthorization},
      {"second open new-run authorization", [] { return authorized(); },
       [](Task& t) { return t.authorize("a2", 1, "i2", kNew); }, E::AuthorizationPending},
      {"new run in review", [] { return submitted(); }, [](Task& t) { return t.authorize("a2", 1, "i1", kNew); },
       E::ReviewRequired},
      {"new run while one is live", [] { return dispatched(); },
       [](Task& t) { return t.authorize("a2", 1, "i1", kNew); }, E::RunInProgress},
      {"existing run unknown", [] { return revised_while_running(); },
       [](Task& t) { return t.authorize("a2", 2, "i1", existing("rx")); }, E::UnknownRun},
      {"existing run of another instance", [] { return revised_while_running(); },
       [](Task& t) { return t.authorize("a2", 2, "i2", existing("r1")); }, E::InstanceMismatch},
      {"existing run ended",
       [] {
         Task t = revised_while_running();
         EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Failed));
         return t;
       },
       [](Task& t) { return t.authorize("a2", 2, "i1", existing("r1")); }, E::RunEnded},
      {"existing run closed for review",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.review(review("v1", ReviewOutcome::Rework)));
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         return t;
       },
       [](Task& t) { return t.authorize("a2", 2, "i1", existing("r1")); }, E::RunClosedForReview},
      {"existing run already covers the revision", [] { return running(); },
       [](Task& t) { return t.authorize("a2", 1, "i1", existing("r1")); }, E::RevisionAlreadyAdopted},
  });
}

TEST(TaskAuthorize, ExistingRunAdoptsALaterRevisionOnce) {
  Task t = revised_while_running();
  ASSERT_TRUE(t.authorize("a2", 2, "i1", existing("r1")));
  EXPECT_EQ(t.stage, TaskStage::PendingExecution);
  ASSERT_TRUE(t.record_adoption("r1", "a2"));
  EXPECT_EQ(t.runs[0].adopted_revisions, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(t.stage, TaskStage::Running);
  const TaskResult<void> again = t.authorize("a3", 2, "i1", existing("r1"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), E::RevisionAlreadyAdopted);
}

TEST(TaskRevoke, RefusesInOrder) {
  expect_refusals({
      {"other coordinator", [] { return authorized("c1"); },
       [](Task& t) { return t.revoke_authorization("a1", "k", "c2", "why"); }, E::ActorNotAllowed},
      {"coordinator on a task without one", [] { return authorized(); },
       [](Task& t) { return t.revoke_authorization("a1", "k", "c1", "why"); }, E::ActorNotAllowed},
      {"blank command id", [] { return authorized(); },
       [](Task& t) { return t.revoke_authorization("ax", " ", std::nullopt, " "); },
       E::blank_text(TextField::Evidence)},
      {"blank reason", [] { return authorized(); },
       [](Task& t) { return t.revoke_authorization("ax", "k", std::nullopt, "\t"); },
       E::blank_text(TextField::ControlReason)},
      {"unknown", [] { return authorized(); },
       [](Task& t) { return t.revoke_authorization("ax", "k", std::nullopt, "why"); }, E::UnknownAuthorization},
      {"existing-run target",
       [] {
         Task t = revised_while_running();
         EXPECT_TRUE(t.authorize("a2", 2, "i1", existing("r1")));
         return t;
       },
       [](Task& t) { return t.revoke_authorization("a2", "k", std::nullopt, "why"); },
       E::AuthorizationTargetMismatch},
      {"used by a dispatch", [] { return dispatched(); },
       [](Task& t) { return t.revoke_authorization("a1", "k", std::nullopt, "why"); }, E::AuthorizationAlreadyUsed},
      {"revoked with another reason",
       [] {
         Task t = authorized();
         EXPECT_TRUE(t.revoke_authorization("a1", "k", std::nullopt, "why"));
         return t;
       },
       [](Task& t) { return t.revoke_authorization("a1", "k", std::nullopt, "other"); }, E::AuthorizationAlreadyUsed},
  });
}

TEST(TaskRevoke, WorksOnPausedTasksRepeatsAndSettlesTheStage) {
  Task t = paused(authorized("c1"));
  ASSERT_TRUE(t.revoke_authorization("a1", "k", "c1", "why"));
  EXPECT_EQ(t.stage, TaskStage::AwaitingAuthorization);
  const Task after = t;
  ASSERT_TRUE(t.revoke_authorization("a1", "k", std::nullopt, "why"));  // exact repeat
  EXPECT_EQ(t, after);

  // A second open authorization of the current revision keeps the stage.
  Task u = authorized();
  ASSERT_TRUE(u.revoke_authorization("a1", "k", std::nullopt, "why"));
  ASSERT_TRUE(u.authorize("a2", 1, "i1", kNew));
  ASSERT_TRUE(u.authorize("a3", 1, "i1", existing("nope")).error() == E::UnknownRun);
  EXPECT_EQ(u.stage, TaskStage::PendingExecution);
}

TEST(TaskDispatch, RefusesInOrder) {
  expect_refusals({
      {"paused", [] { return paused(authorized()); }, [](Task& t) { return t.dispatch("r1", "a1", std::nullopt); },
       E::Paused},
      {"cancelled", [] { return cancelled(authorized()); },
       [](Task& t) { return t.dispatch("r1", "a1", std::nullopt); }, E::Cancelled},
      {"accepted", [] { return accepted(); }, [](Task& t) { return t.dispatch("r1", "a1", std::nullopt); },
       E::Completed},
      {"same run id", [] { return dispatched(); }, [](Task& t) { return t.dispatch("r1", "ax", std::nullopt); },
       E::DuplicateRun},
      {"unknown authorization", [] { return authorized(); },
       [](Task& t) { return t.dispatch("r1", "ax", std::nullopt); }, E::UnknownAuthorization},
      {"authorization of an older revision",
       [] {
         Task t = authorized();
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         return t;
       },
       [](Task& t) { return t.dispatch("r1", "a1", std::nullopt); }, E::StaleRevision},
      {"revoked authorization",
       [] {
         Task t = authorized();
         EXPECT_TRUE(t.revoke_authorization("a1", "k", std::nullopt, "why"));
         return t;
       },
       [](Task& t) { return t.dispatch("r1", "a1", std::nullopt); }, E::AuthorizationAlreadyUsed},
      {"existing-run authorization",
       [] {
         Task t = revised_while_running();
         EXPECT_TRUE(t.authorize("a2", 2, "i1", existing("r1")));
         return t;
       },
       [](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r1", "again"}); }, E::AuthorizationTargetMismatch},
      {"candidate awaiting review",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Succeeded));
         // An authorization granted before the review came in.
         t.authorizations.push_back(Authorization{"a2", "i1", kNew, 1, {}, {}});
         return t;
       },
       [](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r1", "again"}); }, E::ReviewRequired},
      {"live run",
       [] {
         Task t = dispatched();
         t.authorizations.push_back(Authorization{"a2", "i1", kNew, 1, {}, {}});
         return t;
       },
       [](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r1", "again"}); }, E::RunInProgress},
      {"first run with a retry", [] { return authorized(); },
       [](Task& t) { return t.dispatch("r1", "a1", RunRetry{"r0", "again"}); }, E::InvalidRetry},
  });
}

// r1 ended; a2 authorized for the next run.
Task ended_first_run() {
  Task t = dispatched();
  EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Failed));
  EXPECT_TRUE(t.authorize("a2", 1, "i1", kNew));
  return t;
}

TEST(TaskDispatch, RetryRule) {
  expect_refusals({
      {"second run without retry", ended_first_run, [](Task& t) { return t.dispatch("r2", "a2", std::nullopt); },
       E::InvalidRetry},
      {"retry of another run", ended_first_run,
       [](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r9", "again"}); }, E::InvalidRetry},
      {"blank retry reason", ended_first_run, [](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r1", " "}); },
       E::blank_text(TextField::RetryReason)},
      {"naming the first of three runs",
       [] {
         Task t = ended_first_run();
         EXPECT_TRUE(t.dispatch("r2", "a2", RunRetry{"r1", "again"}));
         EXPECT_TRUE(t.record_exit("r2", ExitOutcome::Failed));
         EXPECT_TRUE(t.authorize("a3", 1, "i1", kNew));
         return t;
       },
       [](Task& t) { return t.dispatch("r3", "a3", RunRetry{"r1", "again"}); }, E::InvalidRetry},
  });
  Task t = ended_first_run();
  ASSERT_TRUE(t.dispatch("r2", "a2", RunRetry{"r1", "again"}));
  EXPECT_EQ(t.runs[1].retry, (RunRetry{"r1", "again"}));
  EXPECT_EQ(t.authorizations[1].consumed_by, "r2");
  EXPECT_EQ(t.stage, TaskStage::PendingExecution);
}

TEST(TaskWithdraw, RefusesInOrder) {
  expect_refusals({
      {"cancelled", [] { return cancelled(dispatched()); },
       [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "why", 5); }, E::Cancelled},
      {"accepted", [] { return accepted(); }, [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "why", 5); },
       E::Completed},
      {"other coordinator", [] { return dispatched("c1"); },
       [](Task& t) { return t.withdraw_run("r1", "k", "c2", "why", 5); }, E::ActorNotAllowed},
      {"blank command id", [] { return dispatched(); },
       [](Task& t) { return t.withdraw_run("r1", "", std::nullopt, "why", 5); }, E::blank_text(TextField::Evidence)},
      {"blank reason", [] { return dispatched(); },
       [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "", 5); },
       E::blank_text(TextField::ControlReason)},
      {"unknown run", [] { return dispatched(); },
       [](Task& t) { return t.withdraw_run("rx", "k", std::nullopt, "why", 5); }, E::UnknownRun},
      {"exited run",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Interrupted));
         return t;
       },
       [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "why", 5); }, E::RunEnded},
      {"delivered run",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_delivery("r1"));
         return t;
       },
       [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "why", 5); }, E::RunInProgress},
      {"adopted run",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_adoption("r1", "a1"));
         return t;
       },
       [](Task& t) { return t.withdraw_run("r1", "k", std::nullopt, "why", 5); }, E::RunInProgress},
  });
}

TEST(TaskWithdraw, ExactRepeatSucceedsOnceAnythingElseIsRunEnded) {
  Task t = paused(dispatched("c1"));  // a paused task may withdraw
  ASSERT_TRUE(t.withdraw_run("r1", "k", "c1", "why", 5));
  EXPECT_EQ(t.stage, TaskStage::AwaitingAuthorization);
  ASSERT_EQ(t.run_withdrawals.size(), 1u);
  EXPECT_EQ(t.run_withdrawals[0], (RunWithdrawal{"r1", "k", "why", "coordinator:c1", 5}));
  const Task after = t;
  ASSERT_TRUE(t.withdraw_run("r1", "k", "c1", "why", 5));
  EXPECT_EQ(t, after);
  EXPECT_EQ(t.withdraw_run("r1", "k", "c1", "why", 6).error(), E::RunEnded);
  EXPECT_EQ(t.withdraw_run("r1", "k", std::nullopt, "why", 5).error(), E::RunEnded);  // actor "user" differs
  EXPECT_EQ(t, after);
}

TEST(TaskHandoff, RevokesWithdrawsAndRebinds) {
  Task t = dispatched("c1");
  t.authorizations.push_back(Authorization{"a2", "i1", execution_target::NewRun{}, 1, {}, {}});
  ASSERT_TRUE(t.handoff("k", "c2", "new owner"));
  EXPECT_EQ(t.authorizations[1].revoked, (CommandReason{"k", "new owner"}));
  EXPECT_FALSE(t.authorizations[0].revoked);  // consumed by r1
  EXPECT_EQ(t.runs[0].withdrawal, (CommandReason{"k", "new owner"}));
  EXPECT_TRUE(t.run_withdrawals.empty());
  EXPECT_EQ(t.coordinator_id, "c2");
  ASSERT_EQ(t.coordinator_history.size(), 1u);
  EXPECT_EQ(t.coordinator_history[0], (CoordinatorChange{"k", "new owner", "c1", "c2"}));
  EXPECT_EQ(t.stage, TaskStage::AwaitingAuthorization);

  expect_refusals({
      {"cancelled", [] { return cancelled(fresh()); }, [](Task& t) { return t.handoff("k", "c2", "x"); },
       E::Cancelled},
      {"accepted", [] { return accepted(); }, [](Task& t) { return t.handoff("k", "c2", "x"); }, E::Completed},
      {"blank command id", [] { return fresh(); }, [](Task& t) { return t.handoff(" ", "c2", " "); },
       E::blank_text(TextField::Evidence)},
      {"after a submission",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.pause("hold"));
         return t;
       },
       [](Task& t) { return t.handoff("k", "c2", "x"); }, E::RunInProgress},
      {"after a delivery",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_delivery("r1"));
         return t;
       },
       [](Task& t) { return t.handoff("k", "c2", "x"); }, E::RunInProgress},
  });
}

TEST(TaskRebind, ChangesOnlyTheBindingAndSkipsNoChange) {
  Task t = cancelled(fresh("c1"));  // no control check
  ASSERT_TRUE(t.rebind_coordinator("k", "c1", "same"));
  EXPECT_TRUE(t.coordinator_history.empty());
  ASSERT_TRUE(t.rebind_coordinator("k2", std::nullopt, "user only"));
  EXPECT_EQ(t.coordinator_id, std::nullopt);
  ASSERT_EQ(t.coordinator_history.size(), 1u);
  EXPECT_EQ(t.coordinator_history[0], (CoordinatorChange{"k2", "user only", "c1", std::nullopt}));
  EXPECT_EQ(t.rebind_coordinator("k3", "c3", "").error(), E::blank_text(TextField::ControlReason));
}

}  // namespace
