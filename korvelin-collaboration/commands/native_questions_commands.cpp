#include "korvelin-collaboration/commands/native_questions_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::answered_by;
using detail::open_question;
using detail::question_of;

namespace {

using store::CommandRequest;
using runner::always;
using runner::run;

}  // namespace

namespace changes {

StoreResult<void> answer_native_question(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view question_id, const NativeAnswer& answer) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  const std::string text = answer.answer.value_or(std::string(engine_texts::native_refusal));
  const std::string answerer = answered_by(answer.coordinator_id);
  const bool effective = answer.session_live && open_question(*question);
  if (effective) {
    if (!question->native) return std::unexpected(ErrorKind::CorruptStore);
    question->answer = text;
    question->answered_by = answerer;
    question->native->cancelled = !answer.answer.has_value();
    question->native->response_delivery = lab_state::NativeResponseDelivery::Saved;
  }
  question->answers.push_back({std::string(command_id), text, answerer, answer.answered_at_ms, effective});
  return {};
}

StoreResult<void> set_native_answer_delivery(lab_state::LabState& state, std::string_view question_id,
                                             lab_state::NativeResponseDelivery delivery) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr || !question->native) return std::unexpected(ErrorKind::CorruptStore);
  question->native->response_delivery = delivery;
  return {};
}

StoreResult<void> close_native_question(lab_state::LabState& state, std::string_view question_id) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  if (!question->native) return std::unexpected(ErrorKind::CorruptStore);
  if (question->closed_reason) return {};
  question->closed_reason = std::string(engine_texts::native_request_ended);
  lab_state::NativeResponseDelivery& delivery = question->native->response_delivery;
  if (delivery == lab_state::NativeResponseDelivery::Queued || delivery == lab_state::NativeResponseDelivery::Written) {
    delivery = lab_state::NativeResponseDelivery::Resolved;
  }
  return {};
}

StoreResult<void> invalidate_native_question(lab_state::LabState& state, std::string_view question_id) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  // A reason recorded since the pass looked keeps its word.
  if (!question->closed_reason) question->closed_reason = std::string(engine_texts::native_turn_gone);
  return {};
}

}  // namespace changes

Applied record_native_question(CollaborationStore& store, const lab_state::Question& question) {
  return run(store, joined({question.id, "-observed"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, question),
             always([&](lab_state::LabState& state) { store::questions::put_question(state, question.id, question); }));
}

Applied answer_native_question(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                               const NativeAnswer& answer) {
  return run(store, command_id, std::nullopt,
             CommandRequest::write_native_answer(std::nullopt, "native-answer", question_id, answer.answer,
                                                 answer.coordinator_id),
             [&](lab_state::LabState& state) {
               return changes::answer_native_question(state, command_id, question_id, answer);
             });
}

Applied run_native_delivery(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                            lab_state::NativeResponseDelivery delivery) {
  return run(
      store, command_id, std::nullopt, store::request_text::array(std::nullopt, question_id, json::word(delivery)),
      [&](lab_state::LabState& state) { return changes::set_native_answer_delivery(state, question_id, delivery); });
}

StoreResult<std::string> begin_native_answer_delivery(CollaborationStore& store, std::string_view question_id) {
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("question-response-"));
  KV_TRY_VOID(run_native_delivery(store, command_id, question_id, lab_state::NativeResponseDelivery::Reconcile));
  return command_id;
}

Applied finish_native_answer_delivery(CollaborationStore& store, std::string_view response_command_id,
                                      std::string_view question_id, bool queued) {
  return run_native_delivery(
      store, joined({response_command_id, queued ? "-queued" : "-not-queued"}), question_id,
      queued ? lab_state::NativeResponseDelivery::Queued : lab_state::NativeResponseDelivery::NotQueued);
}

Applied record_native_answer_write(CollaborationStore& store, std::string_view question_id,
                                   std::uint64_t write_number, bool written) {
  return run_native_delivery(
      store, joined({question_id, "-write-", std::to_string(write_number)}), question_id,
      written ? lab_state::NativeResponseDelivery::Written : lab_state::NativeResponseDelivery::Reconcile);
}

Applied close_native_question(CollaborationStore& store, std::string_view question_id) {
  return run(store, joined({question_id, "-native-closed"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, question_id),
             [&](lab_state::LabState& state) { return changes::close_native_question(state, question_id); });
}

Applied invalidate_native_question(CollaborationStore& store, std::string_view question_id) {
  return run(store, joined({question_id, "-invalidated"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, question_id),
             [&](lab_state::LabState& state) { return changes::invalidate_native_question(state, question_id); });
}

}  // namespace korvelin::collab::commands
