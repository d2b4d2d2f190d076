#pragma once
// The commands that native questions issue through the command executor: a
// native question observed, answered, delivered, written, closed or
// invalidated.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// A native question's answer (`answer` none for a refusal).
struct NativeAnswer {
  std::optional<std::string> answer;
  std::optional<std::string> coordinator_id;
  bool session_live = false;  // the question's native session is still live
  std::uint64_t answered_at_ms = 0;
};

namespace changes {

StoreResult<void> answer_native_question(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view question_id, const NativeAnswer& answer);
StoreResult<void> set_native_answer_delivery(lab_state::LabState& state, std::string_view question_id,
                                             lab_state::NativeResponseDelivery delivery);
StoreResult<void> close_native_question(lab_state::LabState& state, std::string_view question_id);
StoreResult<void> invalidate_native_question(lab_state::LabState& state, std::string_view question_id);

}  // namespace changes

// "<question>-observed".
Applied record_native_question(CollaborationStore& store, const lab_state::Question& question);
Applied answer_native_question(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                               const NativeAnswer& answer);
// The delivery of a native answer: "question-response-<hex>" marks it
// "reconcile" before the answer is handed over (its id is answered), then
// "<that id>-queued" or "-not-queued" records whether the session took it.
StoreResult<std::string> begin_native_answer_delivery(CollaborationStore& store, std::string_view question_id);
Applied finish_native_answer_delivery(CollaborationStore& store, std::string_view response_command_id,
                                      std::string_view question_id, bool queued);
// "<question>-write-<n>": "written", or "reconcile" when the outcome is
// uncertain.
Applied record_native_answer_write(CollaborationStore& store, std::string_view question_id,
                                   std::uint64_t write_number, bool written);
Applied close_native_question(CollaborationStore& store, std::string_view question_id);
Applied invalidate_native_question(CollaborationStore& store, std::string_view question_id);

}  // namespace korvelin::collab::commands
