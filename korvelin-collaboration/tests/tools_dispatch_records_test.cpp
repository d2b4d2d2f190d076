// The dispatch input of a run, read whole and lightly, and the withdrawal
// intent of a run that never started.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/tools/dispatch_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

lab_state::ChatMessage assignment() {
  lab_state::ChatMessage m;
  m.id = "call-1-assignment";
  m.author = lab_state::MessageRole::coordinator;
  m.task_id = "task-1";
  m.run_id = "run-1";
  m.text = "do it";
  m.recipient = "inst-w";
  return m;
}
const std::string assignment_text = json::to_text(assignment());

TEST(RunDispatchInputRecord, WritesTheMessageThenTheFlagAndRefusesOtherMembers) {
  expect_round_trip(tools::RunDispatchInput{assignment(), true},
                    R"({"assignment":)" + assignment_text + R"(,"resources":true})");
  expect_round_trip(tools::RunDispatchInput{assignment(), false},
                    R"({"assignment":)" + assignment_text + R"(,"resources":false})");
  expect_reads<tools::RunDispatchInput>({
      {R"({"resources":false,"assignment":)" + assignment_text + "}", {assignment(), false}},
  });
  const std::string extra = R"({"assignment":)" + assignment_text + R"(,"resources":true,"extra":1})";
  const std::string no_flag = R"({"assignment":)" + assignment_text + "}";
  expect_refusals<tools::RunDispatchInput>({
      {extra, "unknown field `extra`, expected `assignment` or `resources`"},
      {no_flag, "missing field `resources`"},
      {R"({"assignment":)" + assignment_text + R"(,"resources":"true"})",
       "invalid type: string \"true\", expected a boolean"},
  });
  expect_refusals<tools::RunDispatchInput>(
      {{"[" + assignment_text + "]", "invalid length 1, expected struct RunDispatchInput with 2 elements"}}, text_only);
}

TEST(DispatchInputRefRecord, ReadsOnlyTheAssignmentIdAndTheFlagOfTheSameText) {
  const tools::DispatchInputRef ref{{"call-1-assignment"}, true};
  expect_round_trip(ref, R"({"assignment":{"id":"call-1-assignment"},"resources":true})");
  expect_reads<tools::DispatchInputRef>({
      // The whole stored record, and one with members neither form declares.
      {R"({"assignment":)" + assignment_text + R"(,"resources":true})", ref},
      {R"({"assignment":{"id":"call-1-assignment","later":[1]},"resources":true,"extra":1})", ref},
      {R"([["call-1-assignment"],true])", ref},
  });
  expect_refusals<tools::DispatchInputRef>({
      {R"({"assignment":)" + assignment_text + "}", "missing field `resources`"},
      {R"({"assignment":{"text":"x"},"resources":true})", "missing field `id`"},
      {R"([{"id":"a"}])", "invalid length 1, expected struct DispatchInputRef with 2 elements"},
      {R"([[],true])", "invalid length 0, expected struct AssignmentRef with 1 element"},
  });
}

TEST(RunWithdrawalIntentRecord, WritesItsFiveMembersInOrderAndPassesOverOthers) {
  const tools::RunWithdrawalIntent intent{
      "task-1", "run-1", 7, "续派前发现上一 Run 从未启动且没有启动/交付意图；仅撤回该 Run 后按当前请求重派。",
      1700000000000};
  const std::string text = R"({"task_id":"task-1","run_id":"run-1","expected_version":7,"reason":)"
                           R"("续派前发现上一 Run 从未启动且没有启动/交付意图；仅撤回该 Run 后按当前请求重派。",)"
                           R"("at_ms":1700000000000})";
  expect_round_trip(intent, text);
  const tools::RunWithdrawalIntent widest{"t", "r", 18446744073709551615u, "", 0};
  expect_round_trip(widest,
                    R"({"task_id":"t","run_id":"r","expected_version":18446744073709551615,"reason":"","at_ms":0})");
  expect_reads<tools::RunWithdrawalIntent>({
      {R"({"at_ms":0,"reason":"","expected_version":18446744073709551615,"run_id":"r","task_id":"t","x":{}})", widest},
  });
  expect_refusals<tools::RunWithdrawalIntent>({
      {R"({"task_id":"t","run_id":"r","expected_version":-1,"reason":"","at_ms":0})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"task_id":"t","run_id":"r","expected_version":1.5,"reason":"","at_ms":0})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"task_id":"t","run_id":"r","expected_version":1,"reason":""})", "missing field `at_ms`"},
      {R"(["t","r",1,""])", "invalid length 4, expected struct RunWithdrawalIntent with 5 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
