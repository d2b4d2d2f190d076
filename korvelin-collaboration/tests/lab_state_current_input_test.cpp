// The current input of a worker's turn and its binding.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ current input

const lab_state::CurrentTurnBinding turn_binding{"session-1", "attempt-1", "turn-1",     "w1",
                                                 "ns-1",      "nt-1",      std::nullopt, std::nullopt};
const std::string turn_binding_text =
    R"({"session_id":"session-1","attempt_id":"attempt-1","turn_id":"turn-1","instance_id":"w1",)"
    R"("native_session_id":"ns-1","native_turn_id":"nt-1","task_id":null,"run_id":null})";

TEST(CurrentInputRow, WritesNullsButLeavesOutAnAbsentMirror) {
  lab_state::CurrentInput fresh{"user-1", lab_state::CurrentInputView{}, std::nullopt, false, false};
  fresh.view.target = turn_binding;
  const std::string fresh_view = R"({"target":)" + turn_binding_text +
                                 R"(,"state":"prepared","write_id":null,"write_receipt":null,"native_receipt":null,)"
                                 R"("rejection_code":null,"reason":null,"created_at_ms":null,"observed_at_ms":null,)"
                                 R"("can_send_next":false})";
  expect_round_trip(fresh, R"({"message_id":"user-1","view":)" + fresh_view +
                               R"(,"moved_by":null,"mirrored":false,"attempted":false})");
  lab_state::CurrentInput done = fresh;
  done.view.target.task_id = "task-1";
  done.view.target.run_id = "run-1";
  done.view.state = lab_state::CurrentInputState::rejected;
  done.view.write_id = 18446744073709551615u;
  done.view.write_receipt = lab_state::InputWriteReceipt::written;
  done.view.native_receipt = lab_state::NativeReceipt::rejected;
  done.view.rejection_code = -9223372036854775807 - 1;
  done.view.reason = "busy \"now\"\n";
  done.view.created_at_ms = 1;
  done.view.observed_at_ms = 2;
  done.view.can_send_next = true;
  done.view.coordinator_mirror =
      lab_state::CurrentInputMirrorView{"user-2", lab_state::MessageDelivery::failed, "gone", 3};
  done.moved_by = "user";
  done.mirrored = true;
  done.attempted = true;
  expect_round_trip(
      done, R"({"message_id":"user-1","view":{"target":{"session_id":"session-1","attempt_id":"attempt-1",)"
            R"("turn_id":"turn-1","instance_id":"w1","native_session_id":"ns-1","native_turn_id":"nt-1",)"
            R"("task_id":"task-1","run_id":"run-1"},"state":"rejected","write_id":18446744073709551615,)"
            R"("write_receipt":"written","native_receipt":"rejected","rejection_code":-9223372036854775808,)"
            R"("reason":"busy \"now\"\n","created_at_ms":1,"observed_at_ms":2,"can_send_next":true,)"
            R"("coordinator_mirror":{"message_id":"user-2","delivery":"failed","failure":"gone",)"
            R"("observed_at_ms":3}},"moved_by":"user","mirrored":true,"attempted":true})");
  expect_reads<lab_state::CurrentInput>({
      {R"({"view":)" + fresh_view + R"(,"message_id":"user-1","other":[]})", fresh},
      {R"(["user-1",)" + fresh_view + "]", fresh},
  });
  expect_refusals<lab_state::CurrentInput>({
      {R"({"message_id":"user-1","view":)" + fresh_view + R"(,"mirrored":null})",
       "invalid type: null, expected a boolean"},
      {R"({"message_id":"user-1"})", "missing field `view`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text + R"(,"state":"Prepared","can_send_next":true}})",
       "unknown variant `Prepared`, expected one of `prepared`, `attempting`, `awaiting_write`, `written`, "
       "`accepted`, `processed`, `not_written`, `rejected`, `uncertain`, `next_turn`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text + R"(,"state":"prepared"}})",
       "missing field `can_send_next`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text.substr(0, turn_binding_text.size() - 1) +
           R"(,"x":null},"state":"prepared","can_send_next":true}})",
       "unknown field `x`, expected one of `session_id`, `attempt_id`, `turn_id`, `instance_id`, "
       "`native_session_id`, `native_turn_id`, `task_id`, `run_id`"},
  });
}

}  // namespace
}  // namespace korvelin::collab
