// Coordinator summary reports and decisions.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/summary/summary_report.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;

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

}  // namespace
}  // namespace korvelin::collab
