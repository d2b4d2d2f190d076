// The hand-over of a task run to a worker instance.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(WorkerAssignmentForm, WritesSessionAsNullWhenNone) {
  expect_round_trip(lab_state::WorkerAssignment{"t", "r", "i", 4294967295u, "a", std::nullopt},
                    R"({"task_id":"t","run_id":"r","instance_id":"i","revision":4294967295,)"
                    R"("authorization_id":"a","session_id":null})");
  expect_round_trip(
      lab_state::WorkerAssignment{"", "", "", 0, "", "s"},
      R"({"task_id":"","run_id":"","instance_id":"","revision":0,"authorization_id":"","session_id":"s"})");
}

TEST(WorkerAssignmentForm, ReadsLenientForms) {
  const lab_state::WorkerAssignment plain{"t", "r", "i", 2, "a", std::nullopt};
  expect_reads<lab_state::WorkerAssignment>({
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":2,"authorization_id":"a"})", plain},
      {R"({"session_id":null,"authorization_id":"a","revision":2,"instance_id":"i","run_id":"r","task_id":"t",)"
       R"("x":{"y":[1,{"z":null}]}})",
       plain},
      {R"(["t","r","i",2,"a",null])", plain},
  });
}

TEST(WorkerAssignmentForm, Refusals) {
  expect_refusals<lab_state::WorkerAssignment>({
      {R"({"instance_id":"i","revision":2,"authorization_id":"a"})", "missing field `task_id`"},
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":2})", "missing field `authorization_id`"},
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":4294967296,"authorization_id":"a"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":-1,"authorization_id":"a"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":1.0,"authorization_id":"a"})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"task_id":"t","run_id":"r","instance_id":"i","revision":"1","authorization_id":"a"})",
       "invalid type: string \"1\", expected u32"},
      {R"(["t","r","i",2,"a"])", "invalid length 5, expected struct WorkerAssignment with 6 elements"},
      {R"("t")", "invalid type: string \"t\", expected struct WorkerAssignment"},
  });
  expect_refusals<lab_state::WorkerAssignment>(
      {{R"({"task_id":"t","task_id":"t","run_id":"r","instance_id":"i","revision":2,"authorization_id":"a"})",
        "duplicate field `task_id`"}},
      text_only);
}

}  // namespace
}  // namespace korvelin::collab
