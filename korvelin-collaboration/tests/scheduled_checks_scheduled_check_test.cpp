// Scheduled checks: the booking request, its view and the stored record.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ scheduled checks

scheduled_checks::ScheduledCheck scheduled_check() {
  scheduled_checks::ScheduledCheck c;
  c.request = scheduled_checks::ScheduledCheckRequest{
      "check-1", "task-1", "run-1", 2, 9, 1700000000000, "再跑一次 \"ctest\"\n"};
  c.view.check_id = "check-1";
  c.view.task_id = "task-1";
  c.view.run_id = "run-1";
  c.view.revision = 2;
  c.view.session_id = "session-1";
  c.view.instance_id = "w1";
  c.view.due_at_ms = 1700000000000;
  c.view.text = c.request.text;
  c.view.created_mode = lab_state::ControlMode::Fine;
  c.view.run_turns_at_schedule = 3;
  c.view.can_cancel = true;
  c.command = "schedule-1";
  c.expected = 12;
  c.input_command = "check-input-1";
  c.approval = "check-approval-1";
  c.source = lab_state::AssignmentSource{lab_state::assignment_source::Unrestricted{}};
  return c;
}
const std::string scheduled_request_text =
    R"({"check_id":"check-1","task_id":"task-1","run_id":"run-1","revision":2,"expected_task_version":9,)"
    R"("due_at_ms":1700000000000,"text":"再跑一次 \"ctest\"\n"})";

TEST(ScheduledCheckRow, WritesAllMembersWithNullsInOrder) {
  const std::string view_head =
      R"({"view":{"check_id":"check-1","task_id":"task-1","run_id":"run-1","revision":2,"session_id":"session-1",)"
      R"("instance_id":"w1","due_at_ms":1700000000000,"text":"再跑一次 \"ctest\"\n",)";
  const std::string tail = R"(,"request":)" + scheduled_request_text +
                           R"(,"command":"schedule-1","expected":12,"input_command":"check-input-1",)"
                           R"("approval":"check-approval-1","source":{"state":"unrestricted"},)";
  const std::string booked =
      view_head +
      R"("state":"scheduled","reason":null,"approval_id":null,"message_id":null,"turn_id":null,)"
      R"("turn_state":null,"created_mode":"fine","run_turn_limit":null,"run_turns_at_schedule":3,)"
      R"("project_turn_limit":null,"rule_ref":null,"created_at_ms":null,"observed_at_ms":null,)"
      R"("can_cancel":true})" +
      tail;
  expect_round_trip(scheduled_check(), booked + R"("approved_by":null})");
  scheduled_checks::ScheduledCheck running = scheduled_check();
  running.view.state = scheduled_checks::ScheduledCheckState::running;
  running.view.approval_id = "check-approval-1";
  running.view.message_id = "user-worker-check-input-1";
  running.view.turn_id = "turn-7";
  running.view.turn_state = lab_state::ChatTurnState::running;
  running.view.run_turn_limit = 40;
  running.view.project_turn_limit = 100;
  running.view.rule_ref = application::DispatchRuleRef{"rule-1", "1"};
  running.view.created_at_ms = 1;
  running.view.observed_at_ms = 2;
  running.view.can_cancel = false;
  running.approved_by = "approve-1";
  expect_round_trip(running,
                    view_head +
                        R"("state":"running","reason":null,"approval_id":"check-approval-1",)"
                        R"("message_id":"user-worker-check-input-1","turn_id":"turn-7","turn_state":"running",)"
                        R"("created_mode":"fine","run_turn_limit":40,"run_turns_at_schedule":3,)"
                        R"("project_turn_limit":100,"rule_ref":{"rule_id":"rule-1","version":"1"},)"
                        R"("created_at_ms":1,"observed_at_ms":2,"can_cancel":false})" +
                        tail + R"("approved_by":"approve-1"})");
  EXPECT_NE(json::to_text(running), json::to_text(scheduled_check()));
  // Without `approved_by`, with an extra member at the top level and in the
  // view, the record still reads.
  std::string lenient = booked;
  lenient.insert(lenient.find(R"("can_cancel")"), R"("later":[1],)");
  expect_reads<scheduled_checks::ScheduledCheck>({{lenient + R"("x":null})", scheduled_check()}});
}

TEST(ScheduledCheckRow, RefusesABrokenRequestOrView) {
  std::string extra_in_request = scheduled_request_text;
  extra_in_request.insert(extra_in_request.size() - 1, R"(,"note":"x")");
  expect_refusals<scheduled_checks::ScheduledCheckRequest>({
      {extra_in_request,
       "unknown field `note`, expected one of `check_id`, `task_id`, `run_id`, `revision`, "
       "`expected_task_version`, `due_at_ms`, `text`"},
      {R"({"check_id":"c","task_id":"t","run_id":"r","revision":4294967296,"expected_task_version":0,)"
       R"("due_at_ms":0,"text":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"check_id":"c","task_id":"t","run_id":"r","revision":1,"expected_task_version":0,"due_at_ms":0,"text":null})",
       "invalid type: null, expected a string"},
  });
  const std::string view = R"({"check_id":"c","task_id":"t","run_id":"r","revision":1,"session_id":"s",)"
                           R"("instance_id":"w","due_at_ms":0,"text":"x","run_turns_at_schedule":0,"can_cancel":true,)";
  expect_refusals<scheduled_checks::ScheduledCheckView>({
      {view + R"("state":"Scheduled","created_mode":"fine"})",
       "unknown variant `Scheduled`, expected one of `scheduled`, `held`, `awaiting_approval`, `queuing`, `queued`, "
       "`accepted`, `running`, `turn_ended`, `delivery_failed`, `reconcile`, `cancelled`"},
      {view + R"("state":"held","created_mode":"manual"})", "unknown variant `manual`, expected `automatic` or `fine`"},
      {view + R"("state":"held"})", "missing field `created_mode`"},
  });
}

}  // namespace
}  // namespace korvelin::collab
