#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(TaskRequestForms, WriteInTableOrderAndAsSortedValues) {
  const lab_state::TaskDispatchRequest dispatch{"t", 18446744073709551615u, 4294967295u, "i", "why"};
  expect_round_trip(dispatch, R"({"task_id":"t","expected_version":18446744073709551615,"revision":4294967295,)"
                              R"("instance_id":"i","reason":"why"})");
  EXPECT_EQ(json::dump(json::to_value(dispatch)),
            R"({"expected_version":18446744073709551615,"instance_id":"i","reason":"why","revision":4294967295,)"
            R"("task_id":"t"})");
  const lab_state::TaskRevisionRequest revise{"t", 3, 1, "r", "fix"};
  expect_round_trip(revise, R"({"task_id":"t","expected_version":3,"revision":1,"run_id":"r","reason":"fix"})");
  EXPECT_EQ(json::dump(json::to_value(revise)),
            R"({"expected_version":3,"reason":"fix","revision":1,"run_id":"r","task_id":"t"})");
}

TEST(TaskRequestForms, RefuseUnknownMembers) {
  expect_reads<lab_state::TaskRevisionRequest>({
      {R"({"reason":"fix","run_id":"r","revision":1,"expected_version":3,"task_id":"t"})",
       lab_state::TaskRevisionRequest{"t", 3, 1, "r", "fix"}},
  });
  expect_refusals<lab_state::TaskRevisionRequest>({
      {R"({"task_id":"t","expected_version":3,"revision":1,"run_id":"r","reason":"fix","note":"x"})",
       "unknown field `note`, expected one of `task_id`, `expected_version`, `revision`, `run_id`, `reason`"},
      {R"({"task_id":"t","expected_version":3,"revision":4294967296,"run_id":"r","reason":"fix"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"task_id":"t","expected_version":"3","revision":1,"run_id":"r","reason":"fix"})",
       "invalid type: string \"3\", expected u64"},
  });
  expect_refusals<lab_state::TaskDispatchRequest>({
      {R"({"task_id":"t","expected_version":3,"revision":1,"run_id":"r","reason":"fix"})",
       "unknown field `run_id`, expected one of `task_id`, `expected_version`, `revision`, `instance_id`, `reason`"},
      {R"({"task_id":"t","expected_version":3,"revision":1,"reason":"x"})", "missing field `instance_id`"},
  });
}

TEST(DispatchReceiptForm, ItsValueListsRevisionFirst) {
  const lab_state::DispatchReceipt receipt{"t", "r", 2, 18446744073709551615u};
  expect_round_trip(receipt, R"({"task_id":"t","run_id":"r","revision":2,"version":18446744073709551615})");
  EXPECT_EQ(json::dump(json::to_value(receipt)),
            R"({"revision":2,"run_id":"r","task_id":"t","version":18446744073709551615})");
}

TEST(WireScopeForm, KindFirstThenTheRunsMembers) {
  expect_round_trip(lab_state::WireScope{lab_state::wire_scope::Project{}}, R"({"kind":"project"})");
  expect_round_trip(lab_state::WireScope{lab_state::wire_scope::Coordinator{}}, R"({"kind":"coordinator"})");
  expect_round_trip(lab_state::WireScope{lab_state::wire_scope::Run{"t", "r"}},
                    R"({"kind":"run","task_id":"t","run_id":"r"})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::WireScope{lab_state::wire_scope::Run{"t", "r"}})),
            R"({"kind":"run","run_id":"r","task_id":"t"})");
  expect_reads<lab_state::WireScope>(
      {{R"({"run_id":"r","task_id":"t","kind":"run"})", lab_state::WireScope{lab_state::wire_scope::Run{"t", "r"}}},
       {R"(["run","t","r"])", lab_state::WireScope{lab_state::wire_scope::Run{"t", "r"}}}});
  expect_refusals<lab_state::WireScope>({
      {R"({"task_id":"t"})", "missing field `kind`"},
      {R"({"kind":"Project"})", "unknown variant `Project`, expected one of `project`, `coordinator`, `run`"},
      {R"({"kind":"run","task_id":"t"})", "missing field `run_id`"},
      {R"("project")", "invalid type: string \"project\", expected internally tagged enum WireScope"},
  });
}

}  // namespace
}  // namespace korvelin::collab
