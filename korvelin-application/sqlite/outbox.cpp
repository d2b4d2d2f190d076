#include "korvelin-application/sqlite/outbox.hpp"

#include <array>
#include <limits>
#include <span>
#include <tuple>

namespace korvelin::application::sqlite {

namespace {

constexpr std::array<std::string_view, 6> kStateTexts = {"queued",    "claimed",   "writing",
                                                         "written",   "confirmed", "reconcile"};
constexpr std::array<std::string_view, 4> kReasonTexts = {"mirrored_to_user", "run_ended", "run_withdrawn",
                                                          "revision_superseded"};

// The position of `text` among `words`; any other text is CorruptStore.
Result<std::size_t> parse_word(std::span<const std::string_view> words, std::string_view text) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i] == text) return i;
  }
  return std::unexpected(ApplicationError::CorruptStore);
}

Result<KeysetPage<OutboxEntry, std::int64_t>> read_page(db::Connection& connection, std::vector<std::int64_t> ids,
                                                        std::uint16_t limit) {
  return load_page(ids, limit, [&](std::int64_t id) { return read_outbox_message(connection, id); });
}

}  // namespace

std::string_view outbox_state_text(OutboxState state) { return kStateTexts[static_cast<std::size_t>(state)]; }
Result<OutboxState> parse_outbox_state(std::string_view text) {
  KV_TRY(const std::size_t index, parse_word(kStateTexts, text));
  return static_cast<OutboxState>(index);
}
std::string_view retire_reason_text(OutboxRetireReason reason) {
  return kReasonTexts[static_cast<std::size_t>(reason)];
}
Result<OutboxRetireReason> parse_retire_reason(std::string_view text) {
  KV_TRY(const std::size_t index, parse_word(kReasonTexts, text));
  return static_cast<OutboxRetireReason>(index);
}

Result<std::int64_t> insert_outbox_message(WriteTransaction& transaction, std::string_view command_id,
                                           std::string_view task_id, const OutboundMessage& message) {
  db::Connection& connection = transaction.connection();
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO outbox(command_id,task_id,message,state) VALUES(?1,?2,?3,'queued')", command_id, task_id,
      json::to_text(message))));
  return connection.last_insert_rowid();
}

Result<OutboxEntry> read_outbox_message(db::Connection& connection, std::int64_t id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string, std::int64_t>(
                       "SELECT message,state,attempt FROM outbox WHERE id=?1", id)));
  if (!row) return std::unexpected(ApplicationError::NotFound);
  const auto& [message_text, state_text, attempt] = *row;
  auto message = json::from_text<OutboundMessage>(message_text);
  if (!message) return std::unexpected(ApplicationError::CorruptStore);
  KV_TRY(const OutboxState state, parse_outbox_state(state_text));
  return OutboxEntry{std::move(*message), id, attempt, state};
}

Result<DeliveryClaim> claim_outbox_message(WriteTransaction& transaction, const OutboxEntry& entry,
                                           std::string_view token, std::int64_t lease_until) {
  db::Connection& connection = transaction.connection();
  KV_TRY(const bool used, mapped(connection.query_one<bool>(
                              "SELECT EXISTS(SELECT 1 FROM delivery_attempts WHERE token=?1)", token)));
  if (used) return std::unexpected(ApplicationError::StaleClaim);
  if (entry.attempt == std::numeric_limits<std::int64_t>::max()) return std::unexpected(ApplicationError::InvalidInput);
  const std::int64_t number = entry.attempt + 1;
  // The guarded move comes before the attempt row: a second claim from the
  // same read then finds the row moved on (StaleClaim) instead of running
  // into the attempt key of the first.
  KV_TRY(const std::uint64_t moved,
         mapped(connection.execute("UPDATE outbox SET state='claimed',attempt=?1 WHERE id=?2 AND state='queued' "
                                   "AND retired IS NULL AND attempt=?3",
                                   number, entry.id, entry.attempt)));
  if (moved != 1) return std::unexpected(ApplicationError::StaleClaim);
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO delivery_attempts(message_id,number,token,lease_until,state) VALUES(?1,?2,?3,?4,'claimed')",
      entry.id, number, token, lease_until)));
  return DeliveryClaim{std::string(token), entry.id, number, lease_until};
}

Result<OutboxEntry> verify_claim(db::Connection& connection, const DeliveryClaim& claim) {
  KV_TRY(OutboxEntry entry, read_outbox_message(connection, claim.message_id));
  if (entry.attempt != claim.number) return std::unexpected(ApplicationError::StaleClaim);
  KV_TRY(auto attempt, mapped(connection.query_optional<std::string, std::int64_t>(
                           "SELECT token,lease_until FROM delivery_attempts WHERE message_id=?1 AND number=?2",
                           claim.message_id, claim.number)));
  if (!attempt || std::get<0>(*attempt) != claim.token || std::get<1>(*attempt) != claim.lease_until) {
    return std::unexpected(ApplicationError::StaleClaim);
  }
  return entry;
}

Result<void> set_delivery_state(WriteTransaction& transaction, const DeliveryClaim& claim, OutboxState state,
                                std::string_view attempt_state, const std::optional<WriteReceipt>& receipt) {
  db::Connection& connection = transaction.connection();
  const std::optional<std::string> receipt_text =
      receipt ? std::optional<std::string>(json::to_text(*receipt)) : std::nullopt;
  KV_TRY(const std::uint64_t messages,
         mapped(connection.execute("UPDATE outbox SET state=?1 WHERE id=?2 AND attempt=?3", outbox_state_text(state),
                                   claim.message_id, claim.number)));
  KV_TRY(const std::uint64_t attempts,
         mapped(connection.execute("UPDATE delivery_attempts SET state=?1,receipt=COALESCE(?2,receipt) "
                                   "WHERE message_id=?3 AND number=?4 AND token=?5",
                                   attempt_state, receipt_text, claim.message_id, claim.number, claim.token)));
  if (messages != 1 || attempts != 1) return std::unexpected(ApplicationError::StaleClaim);
  return {};
}

Result<std::optional<WriteReceipt>> read_delivery_receipt(db::Connection& connection, const DeliveryClaim& claim) {
  KV_TRY(const std::optional<std::string> text,
         mapped(connection.query_one<std::optional<std::string>>(
             "SELECT receipt FROM delivery_attempts WHERE message_id=?1 AND number=?2 AND token=?3", claim.message_id,
             claim.number, claim.token)));
  if (!text) return std::optional<WriteReceipt>{};
  auto receipt = json::from_text<WriteReceipt>(*text);
  if (!receipt) return std::unexpected(ApplicationError::CorruptStore);
  return std::optional<WriteReceipt>{std::move(*receipt)};
}

Result<std::vector<ExpiredLease>> expired_leases(db::Connection& connection, std::int64_t now) {
  KV_TRY(auto rows, mapped(connection.query_all<std::int64_t, std::int64_t, std::string, std::int64_t, std::string>(
                        "SELECT o.id,o.attempt,a.token,a.lease_until,o.state FROM outbox o JOIN delivery_attempts a "
                        "ON a.message_id=o.id AND a.number=o.attempt WHERE a.lease_until<=?1 AND "
                        "o.state IN ('claimed','writing','written')",
                        now)));
  std::vector<ExpiredLease> leases;
  leases.reserve(rows.size());
  for (auto& [id, attempt, token, lease_until, state_text] : rows) {
    KV_TRY(const OutboxState state, parse_outbox_state(state_text));
    leases.push_back(ExpiredLease{id, attempt, std::move(token), lease_until, state});
  }
  return leases;
}

Result<bool> retire_outbox_message(WriteTransaction& transaction, std::int64_t id, OutboxRetireReason reason,
                                   std::int64_t retired_at) {
  KV_TRY(const std::uint64_t changed,
         mapped(transaction.connection().execute("UPDATE outbox SET retired=?1,retired_at=?2 WHERE id=?3 AND "
                                                 "state='queued' AND retired IS NULL",
                                                 retire_reason_text(reason), retired_at, id)));
  return changed == 1;
}

Result<void> retire_withdrawn_run_messages(WriteTransaction& transaction, std::string_view task_id,
                                           std::string_view run_id, std::int64_t retired_at) {
  KV_TRY_VOID(mapped(transaction.connection().execute(
      "UPDATE outbox SET retired='run_withdrawn',retired_at=?1 WHERE task_id=?2 AND json_extract(message,'$.run')=?3 "
      "AND kind='Execute' AND state IN ('queued','claimed') AND retired IS NULL",
      retired_at, task_id, run_id)));
  return {};
}

Result<bool> outbox_message_retired(db::Connection& connection, std::int64_t id) {
  return mapped(connection.query_one<bool>("SELECT retired IS NOT NULL FROM outbox WHERE id=?1", id));
}

Result<std::optional<std::pair<OutboxRetireReason, std::int64_t>>> outbox_retirement(db::Connection& connection,
                                                                                    std::int64_t id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::optional<std::string>, std::optional<std::int64_t>>(
                       "SELECT retired,retired_at FROM outbox WHERE id=?1", id)));
  if (!row) return std::unexpected(ApplicationError::NotFound);
  const auto& [reason_text, retired_at] = *row;
  if (!reason_text && !retired_at) return std::optional<std::pair<OutboxRetireReason, std::int64_t>>{};
  if (!reason_text || !retired_at) return std::unexpected(ApplicationError::CorruptStore);
  KV_TRY(const OutboxRetireReason reason, parse_retire_reason(*reason_text));
  return std::optional{std::pair{reason, *retired_at}};
}

Result<KeysetPage<OutboxEntry, std::int64_t>> page_queued_outbox(TaskStore& store, std::string_view kind,
                                                                 std::optional<std::string_view> task_id,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<OutboxEntry, std::int64_t>> {
    const std::uint32_t fetch = static_cast<std::uint32_t>(limit) + 1;
    const std::int64_t cursor = after.value_or(0);
    auto ids = task_id ? connection.query_all<std::int64_t>(
                             "SELECT id FROM outbox WHERE state='queued' AND retired IS NULL AND kind=?1 AND "
                             "task_id=?2 AND id>?3 ORDER BY id LIMIT ?4",
                             kind, *task_id, cursor, fetch)
                       : connection.query_all<std::int64_t>(
                             "SELECT id FROM outbox WHERE state='queued' AND retired IS NULL AND kind=?1 AND "
                             "id>?3 ORDER BY id LIMIT ?4",
                             kind, std::string_view(""), cursor, fetch);
    KV_TRY(std::vector<std::int64_t> found, mapped(std::move(ids)));
    return read_page(connection, std::move(found), limit);
  });
}

Result<KeysetPage<OutboxEntry, std::int64_t>> page_outbox_by_state(TaskStore& store, OutboxState state,
                                                                   std::optional<std::int64_t> after,
                                                                   std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<OutboxEntry, std::int64_t>> {
    KV_TRY(std::vector<std::int64_t> ids,
           mapped(connection.query_all<std::int64_t>("SELECT id FROM outbox WHERE state=?1 AND id>?2 ORDER BY id LIMIT ?3",
                                                     outbox_state_text(state), after.value_or(0),
                                                     static_cast<std::uint32_t>(limit) + 1)));
    return read_page(connection, std::move(ids), limit);
  });
}

Result<std::vector<DeliveredRunMessage>> delivered_run_messages(db::Connection& connection, std::string_view task_id,
                                                                std::string_view run_id) {
  KV_TRY(auto rows, mapped(connection.query_all<std::int64_t, std::int64_t, std::string>(
                        "SELECT id,attempt,state FROM outbox WHERE task_id=?1 AND json_extract(message,'$.run')=?2 "
                        "AND json_extract(message,'$.kind') IN ('Execute','AdoptRevision') AND "
                        "state IN ('written','reconcile') ORDER BY id",
                        task_id, run_id)));
  std::vector<DeliveredRunMessage> messages;
  messages.reserve(rows.size());
  for (auto& [id, attempt, state] : rows) messages.push_back(DeliveredRunMessage{id, attempt, std::move(state)});
  return messages;
}

Result<void> check_run_settled(db::Connection& connection, std::string_view task_id, std::string_view run_id) {
  KV_TRY(const bool unsettled,
         mapped(connection.query_one<bool>(
             "SELECT EXISTS(SELECT 1 FROM session_records s, json_each(s.record,'$.attempts') a "
             "WHERE json_extract(a.value,'$.run_binding.task')=?1 AND json_extract(a.value,'$.run_binding.run')=?2 "
             "AND json_extract(a.value,'$.state')!='Closed') "
             "OR EXISTS(SELECT 1 FROM run_turn_admissions WHERE task_id=?1 AND run_id=?2 AND pending_conversation=1) "
             "OR EXISTS(SELECT 1 FROM outbox WHERE task_id=?1 AND json_extract(message,'$.run')=?2 "
             "AND json_extract(message,'$.kind') IN ('Execute','AdoptRevision') AND state='writing') "
             "OR EXISTS(SELECT 1 FROM inbox WHERE task_id=?1 AND json_extract(fact,'$.run_id')=?2 AND state='pending' "
             "AND (json_extract(fact,'$.kind') IN ('Started','Delivery') OR json_type(fact,'$.kind.Exited') IS NOT NULL "
             "OR json_type(fact,'$.kind.Adoption') IS NOT NULL))",
             task_id, run_id)));
  if (unsettled) return std::unexpected(ApplicationError::SideEffectCheckRequired);
  return {};
}

Result<bool> run_untouched(db::Connection& connection, std::string_view task_id, std::string_view run_id) {
  return mapped(connection.query_one<bool>(
      "SELECT NOT (EXISTS(SELECT 1 FROM session_records s, json_each(s.record,'$.attempts') a "
      "WHERE json_extract(a.value,'$.run_binding.task')=?1 AND json_extract(a.value,'$.run_binding.run')=?2) "
      "OR EXISTS(SELECT 1 FROM run_turn_admissions WHERE task_id=?1 AND run_id=?2) "
      "OR EXISTS(SELECT 1 FROM outbox WHERE task_id=?1 AND json_extract(message,'$.run')=?2 "
      "AND state NOT IN ('queued','claimed')) "
      "OR EXISTS(SELECT 1 FROM delivery_attempts d JOIN outbox o ON o.id=d.message_id WHERE o.task_id=?1 "
      "AND json_extract(o.message,'$.run')=?2 AND d.state NOT IN ('claimed','expired_unattempted')) "
      "OR EXISTS(SELECT 1 FROM inbox WHERE task_id=?1 AND json_extract(fact,'$.run_id')=?2))",
      task_id, run_id));
}

}  // namespace korvelin::application::sqlite
