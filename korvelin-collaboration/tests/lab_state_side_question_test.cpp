// Side-question exchanges.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/review_target.hpp"
#include "korvelin-collaboration/lab_state/side_question.hpp"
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
  expect_round_trip(answered,
                    R"({"id":"sq","command_id":"cmd","question":"Why?","answer":null,"status":"answered",)"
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

}  // namespace
}  // namespace korvelin::collab
