// The submission a summary turn is to judge.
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
