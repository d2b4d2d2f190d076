#include "korvelin-application/command_application.hpp"
#include "korvelin-application/outbox.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace cmd = korvelin::domain::command;
namespace fk = korvelin::domain::fact_kind;
namespace jt = korvelin::json::testing;
namespace json = korvelin::json;
using app::ApplicationError;
using app::OutboundKind;
using app::OutboundMessage;
using app::OutboundRecipient;
using app::WriteReceipt;
using domain::Command;
using domain::task::Task;
using User = app::outbound_recipient::User;
using Instance = app::outbound_recipient::Instance;

domain::task::Requirements requirements(std::string goal) { return {std::move(goal), "Scope", {"D"}, {"C"}}; }

Task task_with_coordinator(std::optional<std::string> coordinator) {
  return Task::create("p1", "t1", std::move(coordinator), requirements("Goal 1"));
}

// Authorizes and dispatches run `run` for instance `instance` at the current revision.
void dispatch(Task& task, const std::string& run, const std::string& instance) {
  const std::string authorization = "auth-" + run;
  std::optional<domain::task::RunRetry> retry;
  if (!task.runs.empty()) {
    retry = domain::task::RunRetry{task.runs.back().id, "again"};
    if (!task.runs.back().exit) {
      ASSERT_TRUE(task.record_exit(task.runs.back().id, domain::ExitOutcome::Failed));
    }
  }
  ASSERT_TRUE(task.authorize(authorization, task.current_revision(), instance, domain::execution_target::NewRun{}));
  ASSERT_TRUE(task.dispatch(run, authorization, retry));
}

std::vector<OutboundMessage> messages(const Task& task, const Command& command) {
  auto built = app::outbox::command_messages(task, command);
  EXPECT_TRUE(built.has_value());
  return built.value_or(std::vector<OutboundMessage>{});
}

TEST(OutboundMessageForm, WritesItsStoredForm) {
  Task task = task_with_coordinator("coord-1");
  dispatch(task, "r1", "w1");
  const Command command = cmd::Dispatch{"r1", "auth-r1", std::nullopt};
  const auto built = messages(task, command);
  ASSERT_EQ(built.size(), 1u);
  jt::expect_round_trip(
      built[0],
      R"({"project":"p1","task":"t1","run":"r1","revision":1,"executor":"w1","recipient":{"Instance":"w1"},)"
      R"("reply_to":{"Instance":"coord-1"},"kind":"Execute","requirements":{"goal":"Goal 1","work_scope":"Scope",)"
      R"("deliverables":["D"],"acceptance_criteria":["C"]},"command":{"Dispatch":{"run":"r1","authorization":"auth-r1",)"
      R"("retry":null}}})");
}

TEST(OutboundMessageForm, ReadsLenientlyAndRefusesUnknownKinds) {
  const std::string head = R"({"project":"p","task":"t","run":"r","revision":1,"executor":"w",)";
  const OutboundMessage stop{"p", "t", "r", 1, "w", User{}, Instance{"c"}, OutboundKind::Stop, std::nullopt,
                             cmd::Pause{"x"}};
  jt::expect_reads<OutboundMessage>({
      {R"({"extra":1,"project":"p","task":"t","run":"r","revision":1,"executor":"w","recipient":{"User":null},)"
       R"("reply_to":{"Instance":"c"},"kind":{"Stop":null},"command":{"Pause":{"reason":"x"}}})",
       stop},
  });
  jt::expect_refusals<OutboundMessage>({
      {R"({"project":"p","task":"t","run":"r","revision":1,"executor":"w","recipient":"User","reply_to":"User",)"
       R"("kind":"Abort","requirements":null,"command":"Resume"})",
       "unknown variant `Abort`, expected one of `Execute`, `AdoptRevision`, `Stop`, `Feedback`"},
      {R"({"project":"p","task":"t","run":"r","revision":1,"executor":"w","recipient":"Instance","reply_to":"User",)"
       R"("kind":"Stop","requirements":null,"command":"Resume"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"(5)", "invalid type: integer `5`, expected struct OutboundMessage"},
  });
}

TEST(WriteReceiptForm, WritesAndReadsItsThreeVariants) {
  jt::expect_round_trip(WriteReceipt{app::write_receipt::Written{512}}, R"({"Written":{"bytes":512}})");
  jt::expect_round_trip(WriteReceipt{app::write_receipt::NotWritten{}}, R"("NotWritten")");
  jt::expect_round_trip(WriteReceipt{app::write_receipt::Indeterminate{7}}, R"({"Indeterminate":{"bytes_confirmed":7}})");
  jt::expect_reads<WriteReceipt>({{R"({"NotWritten":null})", WriteReceipt{app::write_receipt::NotWritten{}}}});
  jt::expect_refusals<WriteReceipt>({
      {R"("Written")", "invalid type: unit variant, expected struct variant"},
      {R"("Indeterminate")", "invalid type: unit variant, expected struct variant"},
      {R"({"Written":[]})", "invalid length 0, expected struct variant WriteReceipt::Written with 1 element"},
  });
}

TEST(QueueCommandMessages, BuildsWhatEachCommandCauses) {
  Task task = task_with_coordinator("coord-1");
  EXPECT_TRUE(messages(task, cmd::Authorize{"a0", 1, "w1", domain::execution_target::NewRun{}}).empty());
  EXPECT_EQ(app::outbox::command_messages(task, cmd::Authorize{"a0", 1, "w1", domain::execution_target::ExistingRun{"r9"}})
                .error(),
            ApplicationError::CorruptStore);
  EXPECT_TRUE(messages(task, cmd::Cancel{"stop"}).empty());  // no live run

  dispatch(task, "r1", "w1");
  ASSERT_TRUE(task.revise(1, requirements("Goal 2"), "more"));
  const auto adopt = messages(task, cmd::Authorize{"a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}});
  ASSERT_EQ(adopt.size(), 1u);
  EXPECT_EQ(adopt[0].kind, OutboundKind::AdoptRevision);
  EXPECT_EQ(adopt[0].revision, 2u);
  EXPECT_EQ(adopt[0].requirements->goal, "Goal 2");

  dispatch(task, "r2", "w2");  // r1 ends (Failed) as r2 retries it
  const auto execute = messages(task, cmd::Dispatch{"r2", "auth-r2", std::nullopt});
  ASSERT_EQ(execute.size(), 1u);
  EXPECT_EQ(execute[0].revision, 2u);
  EXPECT_EQ(execute[0].requirements->goal, "Goal 2");
  EXPECT_EQ(execute[0].requirements->fine_rules, std::nullopt);
  EXPECT_EQ(json::to_text(*execute[0].requirements).find("fine_rules"), std::string::npos);

  const auto feedback = messages(task, Command{domain::Fact{"r2", 2, "w2", fk::Started{}}});
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].recipient, OutboundRecipient(Instance{"coord-1"}));
  EXPECT_EQ(feedback[0].reply_to, OutboundRecipient(Instance{"coord-1"}));
  EXPECT_EQ(feedback[0].requirements, std::nullopt);

  for (const Command& none : {Command{cmd::Resume{}}, Command{cmd::Revise{}}, Command{cmd::ReconcileFact{"i"}}}) {
    EXPECT_TRUE(messages(task, none).empty());
  }
}

TEST(QueueCommandMessages, PauseStopsOnlyLiveRunsThatWereNotWithdrawn) {
  Task task = task_with_coordinator(std::nullopt);
  // Three runs: r1 ended, r2 withdrawn before delivery, r3 live.
  dispatch(task, "r1", "w1");
  ASSERT_TRUE(task.record_exit("r1", domain::ExitOutcome::Failed));
  ASSERT_TRUE(task.authorize("auth-r2", 1, "w2", domain::execution_target::NewRun{}));
  ASSERT_TRUE(task.dispatch("r2", "auth-r2", domain::task::RunRetry{"r1", "again"}));
  ASSERT_TRUE(task.withdraw_run("r2", "c1", std::nullopt, "not now", 5));
  ASSERT_TRUE(task.authorize("auth-r3", 1, "w3", domain::execution_target::NewRun{}));
  ASSERT_TRUE(task.dispatch("r3", "auth-r3", domain::task::RunRetry{"r2", "again"}));
  ASSERT_TRUE(task.pause("hold"));
  const auto stops = messages(task, cmd::Pause{"hold"});
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].run, "r3");
  EXPECT_EQ(stops[0].kind, OutboundKind::Stop);
  EXPECT_EQ(stops[0].recipient, OutboundRecipient(Instance{"w3"}));
  EXPECT_EQ(stops[0].reply_to, OutboundRecipient(User{}));
  EXPECT_TRUE(app::outbox::delivery_check(task, stops[0]));
  ASSERT_TRUE(task.resume());
  EXPECT_EQ(app::outbox::delivery_check(task, stops[0]).error(), ApplicationError::DeliveryBlocked);
  EXPECT_EQ(app::outbox::retire_reason(task, stops[0]), std::nullopt);

  // Without a coordinator feedback goes to the user, and waits while paused.
  const auto feedback = messages(task, Command{domain::Fact{"r3", 1, "w3", fk::Delivery{}}});
  ASSERT_EQ(feedback.size(), 1u);
  EXPECT_EQ(feedback[0].recipient, OutboundRecipient(User{}));
  EXPECT_TRUE(app::outbox::delivery_check(task, feedback[0]));
  ASSERT_TRUE(task.pause("again"));
  EXPECT_EQ(app::outbox::delivery_check(task, feedback[0]).error(), ApplicationError::DeliveryBlocked);
}

TEST(DeliveryCheck, HoldsExecutionMessagesAgainstTheTask) {
  Task task = task_with_coordinator("coord-1");
  dispatch(task, "r1", "w1");
  const OutboundMessage execute = messages(task, cmd::Dispatch{"r1", "auth-r1", std::nullopt}).at(0);
  EXPECT_TRUE(app::outbox::delivery_check(task, execute));
  EXPECT_EQ(app::outbox::retire_reason(task, execute), std::nullopt);

  struct Row {
    const char* name;
    std::function<void(OutboundMessage&)> change;
    ApplicationError error;
  };
  const Row rows[] = {
      {"other project", [](auto& m) { m.project = "p2"; }, ApplicationError::CorruptStore},
      {"other task", [](auto& m) { m.task = "t2"; }, ApplicationError::CorruptStore},
      {"unknown run", [](auto& m) { m.run = "r9"; }, ApplicationError::CorruptStore},
      {"other executor", [](auto& m) { m.executor = "w2"; }, ApplicationError::CorruptStore},
      {"revision not the latest", [](auto& m) { m.revision = 2; }, ApplicationError::DeliveryBlocked},
  };
  for (const Row& row : rows) {
    OutboundMessage message = execute;
    row.change(message);
    EXPECT_EQ(app::outbox::delivery_check(task, message).error(), row.error) << row.name;
  }

  // A newer revision supersedes the queued execute.
  ASSERT_TRUE(task.revise(1, requirements("Goal 2"), "more"));
  EXPECT_EQ(app::outbox::delivery_check(task, execute).error(), ApplicationError::DeliveryBlocked);
  EXPECT_EQ(app::outbox::retire_reason(task, execute), "revision_superseded");
  // At the latest revision, but no authorization of it names the run.
  OutboundMessage adopt = execute;
  adopt.kind = OutboundKind::AdoptRevision;
  adopt.revision = 2;
  EXPECT_EQ(app::outbox::delivery_check(task, adopt).error(), ApplicationError::DeliveryBlocked);
  ASSERT_TRUE(task.authorize("a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}));
  EXPECT_TRUE(app::outbox::delivery_check(task, adopt));
}

TEST(DeliveryCheck, AStoredRunIdThatIsNotAnIdentifierIsCorrupt) {
  Task task = task_with_coordinator("coord-1");
  dispatch(task, "r1", "w1");
  OutboundMessage execute = messages(task, cmd::Dispatch{"r1", "auth-r1", std::nullopt}).at(0);
  execute.run = "r 1";
  const domain::task::Run& run = task.runs.at(0);
  EXPECT_EQ(app::outbox::authorization_covers_run(task, execute, run).error(), ApplicationError::CorruptStore);
}

TEST(RetireReason, WithdrawnAndEndedRuns) {
  Task task = task_with_coordinator("coord-1");
  dispatch(task, "r1", "w1");
  const OutboundMessage execute = messages(task, cmd::Dispatch{"r1", "auth-r1", std::nullopt}).at(0);
  ASSERT_TRUE(task.withdraw_run("r1", "c1", std::nullopt, "not now", 5));
  EXPECT_EQ(app::outbox::delivery_check(task, execute).error(), ApplicationError::DeliveryBlocked);
  EXPECT_EQ(app::outbox::retire_reason(task, execute), "run_withdrawn");
  // Feedback is never retired by this rule, whatever its run.
  OutboundMessage feedback = execute;
  feedback.kind = OutboundKind::Feedback;
  EXPECT_EQ(app::outbox::retire_reason(task, feedback), std::nullopt);

  Task ended = task_with_coordinator("coord-1");
  dispatch(ended, "r1", "w1");
  ASSERT_TRUE(ended.record_exit("r1", domain::ExitOutcome::Succeeded));
  EXPECT_EQ(app::outbox::retire_reason(ended, execute), "run_ended");
  OutboundMessage stop = execute;
  stop.kind = OutboundKind::Stop;
  EXPECT_EQ(app::outbox::retire_reason(ended, stop), "run_ended");
}

TEST(DeliveryCheck, AcceptedWorkIsNeverSentAgain) {
  Task task = task_with_coordinator(std::nullopt);
  dispatch(task, "r1", "w1");
  const OutboundMessage execute = messages(task, cmd::Dispatch{"r1", "auth-r1", std::nullopt}).at(0);
  ASSERT_TRUE(task.record_delivery("r1"));
  ASSERT_TRUE(task.record_started("r1"));
  ASSERT_TRUE(task.record_adoption("r1", "auth-r1"));
  ASSERT_TRUE(task.record_submission("s1", "r1", 1, {"done", {}, {}, {}, domain::CompletionState::completed}));
  EXPECT_FALSE(app::outbox::submission_accepted(task, "r1"));
  ASSERT_TRUE(task.review(domain::task::Review{"v1", "s1", "good", {{0, domain::Verdict::Satisfied, {{domain::EvidenceSource::LabObservation, "seen"}}}},
                                               std::nullopt, 1, domain::ReviewOutcome::Accepted}));
  EXPECT_TRUE(app::outbox::submission_accepted(task, "r1"));
  EXPECT_EQ(app::outbox::delivery_check(task, execute).error(), ApplicationError::DeliveryBlocked);
}

}  // namespace
