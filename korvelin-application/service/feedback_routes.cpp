#include "korvelin-application/service/feedback_routes.hpp"

#include <algorithm>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::application {

namespace role = domain::role;
using Kind = ApplicationError::Kind;
using sqlite::OutboxState;

namespace {

bool identifier(std::string_view text) { return vocab::identity::check(text).has_value(); }

// BindingMismatch unless the instance may carry the message.
Result<void> check_receiver(sqlite::WriteTransaction& transaction, const OutboundMessage& message,
                            std::string_view instance) {
  KV_TRY(const bool may, sqlite::may_serve_recipient(transaction, message.task, message.recipient, instance));
  if (!may) return fail(Kind::BindingMismatch);
  return {};
}

}  // namespace

Result<void> bind_feedback_route(ApplicationService& service, std::string_view caller_key,
                                 const sqlite::DeliveryClaim& claim, const FeedbackRoute& route) {
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  if (!identifier(route.session_id) || !identifier(route.session_attempt) || !identifier(route.turn_id)) {
    return invalid();
  }
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const sqlite::OutboxEntry row, sqlite::verify_claim(connection, claim));
  if (row.message.kind != OutboundKind::Feedback || row.state != OutboxState::claimed) {
    return fail(Kind::InvalidTransition);
  }
  KV_TRY(const std::optional<SessionRecord> session,
         sqlite::read_session_record(connection, service.project_id(), route.session_id));
  if (!session) return fail(Kind::NotFound);
  KV_TRY_VOID(check_receiver(transaction, row.message, session->intent.instance));
  if (session->attempts.empty() || session->attempts.back().id != route.session_attempt) {
    return fail(Kind::BindingMismatch);
  }
  KV_TRY_VOID(sqlite::record_feedback_route(transaction, claim, route));
  return sqlite::commit(std::move(transaction));
}

Result<void> acknowledge_feedback_route(ApplicationService& service, std::string_view caller_key,
                                        const sqlite::DeliveryClaim& claim, std::string_view turn_id) {
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  const auto* runtime = std::get_if<role::SessionRuntime>(&principal.role);
  if (runtime == nullptr) return fail(Kind::Forbidden);
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const sqlite::OutboxEntry row, sqlite::verify_claim(connection, claim));
  if (row.message.kind != OutboundKind::Feedback) return fail(Kind::BindingMismatch);
  KV_TRY_VOID(check_receiver(transaction, row.message, runtime->instance));
  KV_TRY(const std::optional<SessionRecord> session,
         sqlite::read_session_record(connection, service.project_id(), runtime->session));
  if (!session) return fail(Kind::NotFound);
  if (!session->native_session_id || session->intent.instance != runtime->instance || session->attempts.empty() ||
      session->attempts.back().id != runtime->attempt || session->attempts.back().state != SessionState::Active) {
    return fail(Kind::BindingMismatch);
  }
  if (row.state != OutboxState::writing && row.state != OutboxState::written &&
      row.state != OutboxState::confirmed && row.state != OutboxState::reconcile) {
    return fail(Kind::InvalidTransition);
  }
  KV_TRY_VOID(sqlite::acknowledge_feedback_route(
      transaction, claim, FeedbackRoute{runtime->session, runtime->attempt, std::string(turn_id)}));
  KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, OutboxState::confirmed, "confirmed", std::nullopt));
  return sqlite::commit(std::move(transaction));
}

Result<bool> reject_feedback_route(ApplicationService& service, std::string_view caller_key, std::int64_t message_id,
                                   const FeedbackRoute& route, std::string_view reason) {
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  if (std::ranges::find(feedback_rejection_reasons, reason) == std::end(feedback_rejection_reasons)) {
    return invalid();
  }
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const sqlite::OutboxEntry row, sqlite::read_outbox_message(connection, message_id));
  KV_TRY(const std::optional<SessionRecord> session,
         sqlite::read_session_record(connection, service.project_id(), route.session_id));
  if (!session) return fail(Kind::NotFound);
  if (row.message.kind != OutboundKind::Feedback) return fail(Kind::BindingMismatch);
  KV_TRY_VOID(check_receiver(transaction, row.message, session->intent.instance));
  KV_TRY(const bool recorded, sqlite::reject_feedback_route(transaction, message_id, route, reason));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return recorded;
}

}  // namespace korvelin::application
