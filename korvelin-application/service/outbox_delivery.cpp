#include "korvelin-application/service/outbox_delivery.hpp"

#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::application::outbox {

namespace role = domain::role;
using Kind = ApplicationError::Kind;
using sqlite::OutboxState;

namespace {

// The message's task must still want this message delivered.
Result<void> task_check(sqlite::WriteTransaction& transaction, const OutboundMessage& message) {
  KV_TRY(const sqlite::LoadedTask loaded,
         sqlite::replay_task(transaction.connection(), transaction.project_id(), message.task));
  KV_TRY_VOID(delivery_check(loaded.task, message));
  if (message.kind == OutboundKind::Execute || message.kind == OutboundKind::AdoptRevision) {
    KV_TRY_VOID(sqlite::check_task_customization(transaction.connection(), transaction.project_id(), message.task));
  }
  return {};
}

bool for_user(const OutboundMessage& message) {
  return std::holds_alternative<outbound_recipient::User>(message.recipient);
}

struct Move {
  OutboxState state;
  std::string_view attempt_state;
};

// Where a receipt takes a message from the state it is in.
Move receipt_move(const WriteReceipt& receipt, OutboxState from) {
  if (from == OutboxState::confirmed) return {OutboxState::confirmed, "confirmed"};
  if (std::holds_alternative<write_receipt::Written>(receipt)) {
    return from == OutboxState::writing ? Move{OutboxState::written, "written"} : Move{OutboxState::reconcile, "reconcile"};
  }
  if (std::holds_alternative<write_receipt::NotWritten>(receipt)) return {OutboxState::queued, "not_written"};
  return from == OutboxState::writing ? Move{OutboxState::reconcile, "indeterminate"}
                                      : Move{OutboxState::reconcile, "reconcile"};
}

}  // namespace

Result<DeliveryClaim> claim_message(ApplicationService& service, std::string_view caller_key, std::int64_t message_id,
                                    std::string token, std::int64_t now_ms, std::int64_t lease_ms) {
  if (!vocab::identity::check(token)) return invalid();
  std::int64_t lease_until = 0;
  if (lease_ms <= 0 || __builtin_add_overflow(now_ms, lease_ms, &lease_until) || lease_until < 0) return invalid();
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(const OutboxRow row, sqlite::read_outbox_message(transaction.connection(), message_id));
  if (row.state != OutboxState::queued) return fail(Kind::InvalidTransition);
  KV_TRY(const bool retired, sqlite::outbox_message_retired(transaction.connection(), message_id));
  if (retired) return fail(Kind::DeliveryBlocked);
  KV_TRY_VOID(task_check(transaction, row.message));
  KV_TRY_VOID(check_policy(service, principal, OutboxStep{}));
  KV_TRY(DeliveryClaim claim, sqlite::claim_outbox_message(transaction, row, token, lease_until));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return claim;
}

Result<WritingDelivery> begin_writing(ApplicationService& service, std::string_view caller_key,
                                      const DeliveryClaim& claim, std::int64_t now_ms) {
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(OutboxRow row, sqlite::verify_claim(transaction.connection(), claim));
  // Unsigned: a time before 1970 never lies inside a lease.
  if (row.state != OutboxState::claimed ||
      static_cast<std::uint64_t>(now_ms) >= static_cast<std::uint64_t>(claim.lease_until)) {
    return fail(Kind::StaleClaim);
  }
  KV_TRY_VOID(task_check(transaction, row.message));
  KV_TRY_VOID(check_policy(service, principal, OutboxStep{}));
  KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, OutboxState::writing, "writing", std::nullopt));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return WritingDelivery{claim, std::move(row.message)};
}

Result<OutboxRow> record_write_outcome(ApplicationService& service, const WritingDelivery& delivery,
                                       const WriteReceipt& receipt) {
  if (delivery.message.project != service.project_id()) return fail(Kind::ProjectMismatch);
  const DeliveryClaim& claim = delivery.claim;
  {
    KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
    KV_TRY(const OutboxRow row, sqlite::verify_claim(transaction.connection(), claim));
    KV_TRY(const std::optional<WriteReceipt> stored, sqlite::read_delivery_receipt(transaction.connection(), claim));
    if (stored) {
      // The same receipt again is a repeat; the transaction rolls back.
      if (*stored == receipt) return row;
      return fail(Kind::IdempotencyConflict);
    }
    if (row.state != OutboxState::writing && row.state != OutboxState::confirmed &&
        row.state != OutboxState::reconcile) {
      return fail(Kind::StaleClaim);
    }
    if (const auto* written = std::get_if<write_receipt::Written>(&receipt); written && written->bytes == 0) {
      return invalid();
    }
    const Move move = receipt_move(receipt, row.state);
    KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, move.state, move.attempt_state, receipt));
    KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  }
  return sqlite::read_outbox_message(service.store.connection, claim.message_id);
}

Result<void> confirm_delivery(ApplicationService& service, std::string_view caller_key, const DeliveryClaim& claim) {
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(const OutboxRow row, sqlite::verify_claim(transaction.connection(), claim));
  const OutboundMessage& message = row.message;
  bool allowed = false;
  if (const auto* runtime = std::get_if<role::Runtime>(&principal.role)) {
    const auto* recipient = std::get_if<outbound_recipient::Instance>(&message.recipient);
    allowed = recipient != nullptr && runtime->task == message.task && runtime->run == message.run &&
              runtime->instance == recipient->id;
  } else if (std::holds_alternative<role::User>(principal.role)) {
    allowed = for_user(message);
  }
  if (!allowed) return fail(Kind::Forbidden);
  switch (row.state) {
    case OutboxState::confirmed:
      return {};
    case OutboxState::queued:
    case OutboxState::claimed:
      return fail(Kind::InvalidTransition);
    case OutboxState::writing:
    case OutboxState::written:
    case OutboxState::reconcile:
      break;
  }
  KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, OutboxState::confirmed, "confirmed", std::nullopt));
  return sqlite::commit(std::move(transaction));
}

Result<LeaseSweepCounts> sweep_expired_leases(ApplicationService& service, std::string_view caller_key,
                                              std::int64_t now_ms) {
  if (now_ms < 0) return invalid();
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(const std::vector<sqlite::ExpiredLease> expired, sqlite::expired_leases(transaction.connection(), now_ms));
  LeaseSweepCounts counts;
  for (const sqlite::ExpiredLease& lease : expired) {
    const DeliveryClaim claim{lease.token, lease.message_id, lease.attempt, lease.lease_until};
    if (lease.state == OutboxState::claimed) {
      KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, OutboxState::queued, "expired_unattempted",
                                             std::nullopt));
      ++counts.requeued;
    } else {
      KV_TRY_VOID(sqlite::set_delivery_state(transaction, claim, OutboxState::reconcile, "reconcile", std::nullopt));
      ++counts.reconciling;
    }
  }
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return counts;
}

Result<std::uint64_t> retire_obsolete_messages(ApplicationService& service, std::string_view caller_key,
                                               std::span<const std::int64_t> message_ids, std::int64_t at_ms) {
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  if (message_ids.size() > max_retire_batch || at_ms < 0) return invalid();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  std::uint64_t retired = 0;
  for (const std::int64_t id : message_ids) {
    KV_TRY(const OutboxRow row, sqlite::read_outbox_message(connection, id));
    if (row.state != OutboxState::queued) continue;
    KV_TRY(const bool already, sqlite::outbox_message_retired(connection, id));
    if (already) continue;
    KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), row.message.task));
    const std::optional<std::string_view> reason = retire_reason(loaded.task, row.message);
    if (!reason) continue;
    KV_TRY(const sqlite::OutboxRetireReason parsed, sqlite::parse_retire_reason(*reason));
    KV_TRY(const bool changed, sqlite::retire_outbox_message(transaction, id, parsed, at_ms));
    retired += changed ? 1 : 0;
  }
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return retired;
}

Result<bool> retire_mirrored_feedback(ApplicationService& service, std::string_view caller_key,
                                      std::int64_t message_id, std::int64_t at_ms) {
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));
  if (at_ms < 0) return invalid();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(const OutboxRow row, sqlite::read_outbox_message(transaction.connection(), message_id));
  if (row.message.kind != OutboundKind::Feedback || !for_user(row.message)) return false;
  KV_TRY(const bool retired, sqlite::retire_outbox_message(transaction, message_id,
                                                           sqlite::OutboxRetireReason::mirrored_to_user, at_ms));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return retired;
}

}  // namespace korvelin::application::outbox
