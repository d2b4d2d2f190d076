// Summary reports, handoffs and side questions as the conversation state
// holds them.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/handoff/coordinator_preview.hpp"
#include "korvelin-collaboration/handoff/handoff_records.hpp"
#include "korvelin-collaboration/lab_state/review_target.hpp"
#include "korvelin-collaboration/lab_state/side_question.hpp"
#include "korvelin-collaboration/summary/summary_report.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;

TEST(SideQuestionExchangeForm, SessionAndTurnLeftOutWhenNone) {
  const lab_state::SideQuestionExchange asking{"sq", "cmd", "Why?", std::nullopt, lab_state::SideQuestionStatus::Asking,
                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  expect_round_trip(asking, R"({"id":"sq","command_id":"cmd","question":"Why?","answer":null,"status":"asking",)"
                            R"("error":null,"asked_at_ms":null,"answered_at_ms":null})");
  lab_state::SideQuestionExchange answered = asking;
  answered.status = lab_state::SideQuestionStatus::Answered;
  answered.session_id = "s";
  answered.turn_id = "t";
  expect_round_trip(answered, R"({"id":"sq","command_id":"cmd","question":"Why?","answer":null,"status":"answered",)"
                              R"("error":null,"asked_at_ms":null,"answered_at_ms":null,"session_id":"s","turn_id":"t"})");
  expect_reads<lab_state::SideQuestionExchange>({
      {R"({"id":"sq","command_id":"cmd","question":"Why?","status":"asking","session_id":null,"task_id":"x"})", asking},
  });
  expect_refusals<lab_state::SideQuestionExchange>({
      {R"({"id":"sq","command_id":"cmd"})", "missing field `question`"},
      {R"({"id":"sq","command_id":"cmd","question":"q","status":"failed"})",
       "unknown variant `failed`, expected one of `asking`, `answered`, `error`"},
      {R"({"id":"sq","command_id":"cmd","question":"q","status":"asking","asked_at_ms":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"sq","command_id":"cmd","question":"q","status":"asking","asked_at_ms":1.7e12})",
       "invalid type: floating point `1700000000000.0`, expected u64"},
  });
}

handoff::CoordinatorPreview small_preview() {
  handoff::CoordinatorPreview preview;
  preview.project_id = "p";
  preview.version = "7";
  preview.to = handoff::HandoffIdentity{"c2", "Lead", "0"};
  preview.blockers = {handoff::HandoffBlocker{"pending_approval", std::nullopt, std::nullopt, "主控进程正在等待原生权限答复。"}};
  preview.tasks = {handoff::HandoffTaskPreview{"t", "Title", "3", 1, "running", false, std::nullopt, std::nullopt, {}}};
  preview.summary = "s";
  return preview;
}

constexpr std::string_view kSmallPreview =
    R"({"project_id":"p","version":"7","from":null,"to":{"instance_id":"c2","label":"Lead","version":"0"},)"
    R"("executor_ids":[],"mode":"automatic","requires_handoff":false,"blockers":[{"code":"pending_approval",)"
    R"("task_id":null,"run_id":null,"detail":"主控进程正在等待原生权限答复。"}],"tasks":[{"task_id":"t","title":"Title",)"
    R"("version":"3","revision":1,"status":"running","transfer":false,"from_instance_id":null,"to_instance_id":null,)"
    R"("actions":[]}],"summary":"s"})";

TEST(CoordinatorPreviewForm, WrittenWholeAndClosed) {
  expect_round_trip(small_preview(), kSmallPreview);
  EXPECT_EQ(json::dump(json::to_value(small_preview().blockers.front())),
            R"({"code":"pending_approval","detail":"主控进程正在等待原生权限答复。","run_id":null,"task_id":null})");
  expect_reads<handoff::HandoffBlocker>({{R"(["active_turn",null,"r","d"])", handoff::HandoffBlocker{"active_turn", std::nullopt, "r", "d"}}});
  expect_refusals<handoff::HandoffBlocker>({{R"(["active_turn",null,"r"])", "invalid length 3, expected struct HandoffBlocker with 4 elements"}});
  expect_refusals<handoff::CoordinatorPreview>({
      {R"({"project_id":"p","version":7})", "invalid type: integer `7`, expected a string"},
      {R"({"project_id":"p","version":"7","extra":1})",
       "unknown field `extra`, expected one of `project_id`, `version`, `from`, `to`, `executor_ids`, `mode`, "
       "`requires_handoff`, `blockers`, `tasks`, `summary`"},
      {R"({"project_id":"p","version":"7","executor_ids":[],"mode":"automatic","requires_handoff":false,"blockers":[],)"
       R"("tasks":[]})",
       "missing field `summary`"},
  });
  expect_refusals<handoff::HandoffTaskPreview>({
      {R"({"task_id":"t","title":"T","version":"1","revision":-1,"status":"s","transfer":false,"actions":[]})",
       "invalid value: integer `-1`, expected u32"},
      {R"(["t","T","1",1,"s",false,null,null])", "invalid length 8, expected struct HandoffTaskPreview with 9 elements"},
  });
  expect_refusals<handoff::HandoffAction>({
      {R"({"run_id":"r"})", "missing field `kind`"},
      {R"(["rebind",null])", "invalid length 2, expected struct HandoffAction with 3 elements"},
  });
}

TEST(PendingHandoffForm, CommandAndConfirmationRequired) {
  const handoff::PendingHandoff pending{"h", handoff::HandoffConfirmation{small_preview(), ""}};
  const std::string confirmation = R"({"expected_preview":)" + std::string(kSmallPreview) + R"(,"note":""})";
  expect_round_trip(pending, R"({"command_id":"h","confirmation":)" + confirmation + "}");
  expect_reads<handoff::PendingHandoff>({{R"({"status":"x","confirmation":)" + confirmation + R"(,"command_id":"h"})", pending}});
  expect_refusals<handoff::PendingHandoff>({
      {R"({"command_id":"h"})", "missing field `confirmation`"},
      {R"({})", "missing field `command_id`"},
      {R"(["h"])", "invalid length 1, expected struct PendingHandoff with 2 elements"},
  });
  expect_refusals<handoff::HandoffConfirmation>({
      {R"({"note":""})", "missing field `expected_preview`"},
      {R"({"note":"","other":1})", "unknown field `other`, expected `expected_preview` or `note`"},
  });
}

TEST(HandoffContextForm, OptionalInstancesWrittenAsNull) {
  const handoff::HandoffContext context{"h", std::nullopt, "c2", {"t1", "t1"}, "", "", handoff::HandoffStatus::Superseded, std::nullopt};
  expect_round_trip(context, R"({"command_id":"h","from_instance_id":null,"to_instance_id":"c2","task_ids":["t1","t1"],)"
                             R"("summary":"","note":"","status":"superseded","turn_id":null})");
  expect_refusals<handoff::HandoffContext>({
      {R"({"command_id":"h","task_ids":[],"summary":null,"note":"","status":"pending"})",
       "invalid type: null, expected a string"},
      {R"({"command_id":"h","task_ids":[],"summary":"","note":"","status":"Pending"})",
       "unknown variant `Pending`, expected one of `pending`, `delivered`, `processed`, `superseded`"},
      {R"({"command_id":"h","summary":"","note":"","status":"pending"})", "missing field `task_ids`"},
      {R"(["h",null,null,[],"","","pending"])", "invalid length 7, expected struct HandoffContext with 8 elements"},
  });
}

summary::SummaryContext empty_context() {
  summary::SummaryContext context;
  context.id = "summary-context-1";
  context.session_id = "s";
  context.attempt_id = "a";
  return context;
}

TEST(SummaryReportForm, TurnFirstAndDecisionsKept) {
  summary::SummaryReport report;
  report.turn_id = "t";
  report.coordinator_id = "c";
  report.context = empty_context();
  const std::string context_text = R"({"id":"summary-context-1","session_id":"s","attempt_id":"a","input_ids":[],)"
                                   R"("questions":{},"reviews":{},"evidence":{},"material_ids":[]})";
  expect_round_trip(report, R"({"turn_id":"t","status":"awaiting_result","sequence":0,"coordinator_id":"c",)"
                            R"("summary":"","detail":null,"context":)" +
                                context_text + R"(,"result_observed":false,"native_success":false,"decisions":[]})");
  expect_reads<summary::SummaryContext>({{R"(["summary-context-1","s","a",[],{},{},{}])", empty_context()}});
  expect_refusals<summary::SummaryReport>({
      {R"({"turn_id":"t","status":"Applied","sequence":0,"coordinator_id":"c","summary":"","context":)" + context_text +
           R"(,"native_success":false,"decisions":[]})",
       "unknown variant `Applied`, expected one of `awaiting_result`, `pending`, `applied`, `partial`, `invalid`, "
       "`failed`, `incomplete`"},
      {R"({"turn_id":"t","status":"applied","sequence":0,"coordinator_id":"c","summary":"","context":)" + context_text +
           R"(,"decisions":[]})",
       "missing field `native_success`"},
      {R"({"turn_id":"t","status":"applied","sequence":0,"coordinator_id":"c","summary":"","context":null,)"
       R"("native_success":false,"decisions":[]})",
       "invalid type: null, expected struct SummaryContext"},
  });
}

TEST(SummaryDecisionForm, OptionalMembersWrittenAsNull) {
  summary::SummaryDecision unanswered;
  unanswered.id = "t-answer-0";
  unanswered.question_id = "q";
  unanswered.state = summary::SummaryDecisionState::Unanswered;
  unanswered.detail = "No answer.";
  expect_round_trip(unanswered, R"({"id":"t-answer-0","question_id":"q","task_id":null,"submission_id":null,)"
                                R"("revision":null,"outcome":null,"state":"unanswered","detail":"No answer.",)"
                                R"("action":null,"attempts":[]})");
  summary::SummaryDecision answered = unanswered;
  answered.state = summary::SummaryDecisionState::Pending;
  answered.action = summary::DecisionSubject{summary::decision_subject::Answer{"Yes"}};
  answered.attempts = {summary::ReviewAttempt{"t-answer-0", 5}};
  expect_reads<summary::SummaryDecision>({
      {R"({"id":"t-answer-0","question_id":"q","state":"unanswered","detail":"No answer."})", unanswered},
      {R"(["t-answer-0","q",null,null,null,null,"unanswered","No answer.",null])", unanswered},
      {R"({"id":"t-answer-0","question_id":"q","state":"pending","detail":"No answer.","action":{"Answer":"Yes"},)"
       R"("attempts":[{"expected_version":5,"command_id":"t-answer-0","note":1}]})",
       answered},
  });
  expect_refusals<summary::SummaryDecision>({
      {R"(["t-answer-0","q",null,null,null,null,"unanswered","No answer."])",
       "invalid length 8, expected struct SummaryDecision with 10 elements"},
      {R"({"id":"d","state":"Stale","detail":""})",
       "unknown variant `Stale`, expected one of `pending`, `applied`, `superseded`, `stale`, `rejected`, `unanswered`"},
      {R"({"id":"d","state":"stale","detail":"","action":"Review"})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"id":"d","state":"stale","detail":"","action":{"Answer":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"id":"d","state":"stale","detail":"","attempts":[{"command_id":"c","expected_version":"5"}]})",
       "invalid type: string \"5\", expected u64"},
      {R"({"id":"d","state":"stale","detail":"","outcome":"Accepted"})",
       "unknown variant `Accepted`, expected one of `accepted`, `needs_evidence`, `rework`"},
  });
}

TEST(ReviewTargetForm, EveryMemberRequired) {
  const lab_state::ReviewTarget target{"t", 18446744073709551615u, 2, "sub", "run", "goal", "scope", {}, {"a", "b"}};
  expect_round_trip(target, R"({"task_id":"t","expected_version":18446744073709551615,"revision":2,)"
                            R"("submission_id":"sub","run_id":"run","goal":"goal","work_scope":"scope",)"
                            R"("deliverables":[],"acceptance_criteria":["a","b"]})");
  expect_refusals<lab_state::ReviewTarget>({
      {R"({"task_id":"t","expected_version":1,"revision":2,"submission_id":"s","run_id":"r","goal":"g",)"
       R"("work_scope":"w","deliverables":null,"acceptance_criteria":[]})",
       "invalid type: null, expected a sequence"},
      {R"({"task_id":"t","expected_version":1,"revision":2,"submission_id":"s","run_id":"r",)"
       R"("requirements":{"goal":"g","work_scope":"w","deliverables":[],"acceptance_criteria":[]}})",
       "missing field `goal`"},
      {R"(["t",1,2,"s","r","g","w",[]])", "invalid length 8, expected struct ReviewTarget with 9 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
