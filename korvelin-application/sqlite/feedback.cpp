#include "korvelin-application/sqlite/feedback.hpp"

#include <optional>
#include <tuple>

#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite {

Result<void> record_feedback_route(WriteTransaction& transaction, const DeliveryClaim& claim,
                                   const FeedbackRoute& route) {
  db::Connection& connection = transaction.connection();
  KV_TRY(auto stored, mapped(connection.query_optional<std::string, std::string, std::string>(
                          "SELECT session_id,session_attempt,turn_id FROM feedback_routes "
                          "WHERE message_id=?1 AND attempt=?2",
                          claim.message_id, claim.number)));
  if (stored) {
    const auto& [session_id, session_attempt, turn_id] = *stored;
    if (FeedbackRoute{session_id, session_attempt, turn_id} == route) return {};
    return std::unexpected(ApplicationError::IdempotencyConflict);
  }
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO feedback_routes(message_id,attempt,session_id,session_attempt,turn_id) VALUES(?1,?2,?3,?4,?5)",
      claim.message_id, claim.number, route.session_id, route.session_attempt, route.turn_id)));
  return {};
}

Result<void> acknowledge_feedback_route(WriteTransaction& transaction, const DeliveryClaim& claim,
                                        const FeedbackRoute& route) {
  KV_TRY(const std::uint64_t changed,
         mapped(transaction.connection().execute(
             "UPDATE feedback_routes SET acknowledged=1 WHERE message_id=?1 AND attempt=?2 AND session_id=?3 AND "
             "session_attempt=?4 AND turn_id=?5",
             claim.message_id, claim.number, route.session_id, route.session_attempt, route.turn_id)));
  if (changed != 1) return std::unexpected(ApplicationError::BindingMismatch);
  return {};
}

Result<bool> reject_feedback_route(WriteTransaction& transaction, std::int64_t message_id,
                                   const FeedbackRoute& route, std::string_view rejection_code) {
  db::Connection& connection = transaction.connection();
  KV_TRY(auto found, mapped(connection.query_optional<std::int64_t, bool, std::optional<std::string>>(
                         "SELECT attempt,acknowledged,rejected FROM feedback_routes WHERE message_id=?1 AND "
                         "session_id=?2 AND session_attempt=?3 AND turn_id=?4 ORDER BY attempt DESC LIMIT 1",
                         message_id, route.session_id, route.session_attempt, route.turn_id)));
  if (!found) return std::unexpected(ApplicationError::BindingMismatch);
  const auto& [attempt, acknowledged, rejected] = *found;
  if (acknowledged) return std::unexpected(ApplicationError::InvalidTransition);
  if (rejected) {
    if (*rejected == rejection_code) return false;
    return std::unexpected(ApplicationError::IdempotencyConflict);
  }
  KV_TRY(const OutboxEntry entry, read_outbox_message(connection, message_id));
  const bool being_written = entry.state == OutboxState::writing || entry.state == OutboxState::written ||
                             entry.state == OutboxState::reconcile;
  if (entry.attempt != attempt || !being_written) return std::unexpected(ApplicationError::InvalidTransition);
  KV_TRY_VOID(mapped(connection.execute(
      "UPDATE feedback_routes SET rejected=?1 WHERE message_id=?2 AND attempt=?3 AND acknowledged=0", rejection_code,
      message_id, attempt)));
  KV_TRY_VOID(mapped(
      connection.execute("UPDATE outbox SET state='queued' WHERE id=?1 AND attempt=?2", message_id, attempt)));
  KV_TRY_VOID(mapped(connection.execute(
      "UPDATE delivery_attempts SET state='native_rejected' WHERE message_id=?1 AND number=?2", message_id, attempt)));
  return true;
}

Result<bool> may_serve_recipient(WriteTransaction& transaction, std::string_view task_id,
                                 const OutboundRecipient& recipient, std::string_view session_instance) {
  const auto* instance = std::get_if<outbound_recipient::Instance>(&recipient);
  if (instance == nullptr) return false;
  if (instance->id == session_instance) return true;
  KV_TRY(const LoadedTask loaded, replay_task(transaction.connection(), transaction.project_id(), task_id));
  const domain::task::Task& task = loaded.task;
  if (task.coordinator_id != session_instance) return false;
  for (const domain::task::CoordinatorChange& change : task.coordinator_history) {
    if (change.previous == instance->id) return true;
  }
  return false;
}

}  // namespace korvelin::application::sqlite
