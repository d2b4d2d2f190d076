#include "korvelin-collaboration/store/messages.hpp"

#include <tuple>
#include <utility>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::store {

namespace {

using SeqRecord = std::tuple<std::int64_t, std::string>;

StoreResult<void> check_id(std::string_view id) {
  if (!vocab::ids::validate_request_id(id)) return std::unexpected(ErrorKind::InvalidInput);
  return {};
}

StoreResult<void> check_text_size(const lab_state::ChatMessage& message) {
  if (message.text.size() > kMaxMessageTextBytes) return std::unexpected(ErrorKind::InvalidInput);
  return {};
}

// A row read with `seq` and `record`: the message with its sequence from the
// column, which is the authority over the record's own (always 0).
StoreResult<lab_state::ChatMessage> from_row(const SeqRecord& row) {
  const auto& [seq, text] = row;
  KV_TRY(lab_state::ChatMessage message, decode_stored<lab_state::ChatMessage>(text));
  if (seq < 0) return std::unexpected(ErrorKind::CorruptStore);
  message.sequence = static_cast<std::uint64_t>(seq);
  return message;
}

StoreResult<std::vector<lab_state::ChatMessage>> from_rows(const std::vector<SeqRecord>& rows) {
  std::vector<lab_state::ChatMessage> messages;
  messages.reserve(rows.size());
  for (const SeqRecord& row : rows) {
    KV_TRY(lab_state::ChatMessage message, from_row(row));
    messages.push_back(std::move(message));
  }
  return messages;
}

// The record column's text: the message with sequence 0.
std::string record_text(lab_state::ChatMessage message) {
  message.sequence = 0;
  return json::to_text(message);
}

StoreResult<void> check_cursor_and_limit(std::optional<std::int64_t> cursor, std::uint32_t limit) {
  if ((cursor && *cursor < 0) || limit < 1 || limit > kMaxMessagePage) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  return {};
}

// Same content as far as a repeat of the message is concerned: everything
// but the delivery and the turn, which move as turns take the message.
bool same_content(const lab_state::ChatMessage& stored, const lab_state::ChatMessage& repeat) {
  lab_state::ChatMessage aligned = stored;
  aligned.delivery = repeat.delivery;
  aligned.turn_id = repeat.turn_id;
  return aligned == repeat;
}

StoreResult<void> refuse_queued_while_locked(CollaborationStore& store) {
  KV_TRY(const std::string text, read_state_text(store));
  KV_TRY(const lab_state::LabState state, lab_state::LabState::from_json(text));
  if (state.pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  return {};
}

}  // namespace

StoreResult<bool> StoredMessageReferences::lists_references(CollaborationStore& store, std::string_view message_id) {
  KV_TRY(const std::optional<std::string> text,
         mapped(store.connection.query_optional<std::string>(
             "SELECT record FROM message_references WHERE message_id=?1", message_id)));
  if (!text) return false;
  KV_TRY(const lab_state::ResolvedMessageReferences stored, decode_stored<lab_state::ResolvedMessageReferences>(*text));
  return !stored.references.empty();
}

std::string_view delivery_text(lab_state::MessageDelivery delivery) { return json::word(delivery); }

StoreResult<void> insert_message(CollaborationStore& store, lab_state::ChatMessage& message,
                                 MessageServices& references, const support::Clock& clock) {
  KV_TRY_VOID(check_id(message.id));
  KV_TRY_VOID(check_text_size(message));
  message.sequence = 0;

  KV_TRY(const std::optional<SeqRecord> existing, mapped(store.connection.query_optional<std::int64_t, std::string>(
                                                      "SELECT seq,record FROM messages WHERE id=?1", message.id)));
  if (existing) {
    KV_TRY(lab_state::ChatMessage stored, decode_stored<lab_state::ChatMessage>(std::get<1>(*existing)));
    const bool same = same_content(stored, message);
    KV_TRY(const bool referenced, references.lists_references(store, message.id));
    if (!same || referenced) return std::unexpected(ErrorKind::IdempotencyConflict);
    KV_TRY(message, from_row(*existing));
    return {};
  }

  if (message.delivery == lab_state::MessageDelivery::queued) KV_TRY_VOID(refuse_queued_while_locked(store));
  const std::string record = record_text(message);
  KV_TRY(const std::int64_t order, next_feed_counter(store, kOrderCounter));
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  const std::optional<std::uint64_t> observed_ms = clock.now_ms_opt();
  KV_TRY_VOID(mapped(store.connection.execute(
      "INSERT INTO messages(seq,id,task,recipient,delivery,record,rev,observed_ms) "
      "VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
      order, message.id, message.task_id, message.recipient, delivery_text(message.delivery), record, rev,
      observed_ms)));
  message.sequence = static_cast<std::uint64_t>(order);
  return {};
}

StoreResult<lab_state::ChatMessage> append_message_tx(CollaborationStore& store, lab_state::ChatMessage message,
                                           MessageServices& references, const support::Clock& clock) {
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY_VOID(insert_message(store, message, references, clock));
  KV_TRY_VOID(sql_commit(transaction));
  return message;
}

StoreResult<void> upsert_message(CollaborationStore& store, lab_state::ChatMessage message, bool append,
                                 MessageServices& references, const support::Clock& clock) {
  auto stored = read_message(store, message.id);
  if (!stored) {
    if (stored.error() != ErrorKind::NotFound) return std::unexpected(stored.error());
    KV_TRY_VOID(append_message_tx(store, std::move(message), references, clock));
    return {};
  }
  if (message.turn_id != stored->turn_id || message.author != stored->author) {
    return std::unexpected(ErrorKind::IdempotencyConflict);
  }
  if (append) message.text.insert(0, stored->text);
  KV_TRY_VOID(check_text_size(message));
  // A buffered writer may hold a copy from before a turn took the message:
  // its delivery must not undo the turn's.
  message.delivery = stored->delivery;
  const std::string record = record_text(message);

  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  KV_TRY(const std::uint64_t changed,
         mapped(store.connection.execute("UPDATE messages SET rev=?1,record=?2,task=?3,recipient=?4 WHERE id=?5", rev,
                                         record, message.task_id, message.recipient, message.id)));
  if (changed == 0) return std::unexpected(ErrorKind::NotFound);
  return sql_commit(transaction);
}

StoreResult<lab_state::ChatMessage> read_message(CollaborationStore& store, std::string_view id) {
  KV_TRY(const std::optional<SeqRecord> row, mapped(store.connection.query_optional<std::int64_t, std::string>(
                                                 "SELECT seq,record FROM messages WHERE id=?1", id)));
  if (!row) return std::unexpected(ErrorKind::NotFound);
  return from_row(*row);
}

StoreResult<bool> message_exists(CollaborationStore& store, std::string_view id) {
  return mapped(store.connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM messages WHERE id=?1)", id));
}

StoreResult<std::optional<std::string>> message_delivery(CollaborationStore& store, std::string_view id) {
  KV_TRY_VOID(check_id(id));
  return mapped(store.connection.query_optional<std::string>("SELECT delivery FROM messages WHERE id=?1", id));
}

StoreResult<MessagePage> messages_after(CollaborationStore& store, std::optional<std::int64_t> cursor,
                                        const std::optional<std::string>& task, std::uint32_t limit) {
  KV_TRY_VOID(check_cursor_and_limit(cursor, limit));
  KV_TRY(const std::vector<SeqRecord> rows,
         mapped(store.connection.query_all<std::int64_t, std::string>(
             "SELECT seq,record FROM messages WHERE seq>?1 AND (?2 IS NULL OR task=?2) ORDER BY seq LIMIT ?3",
             cursor.value_or(0), task, limit + 1)));
  MessagePage page;
  KV_TRY(page.messages, from_rows(rows));
  if (page.messages.size() > limit) {
    page.messages.resize(limit);
    page.next_cursor = static_cast<std::int64_t>(page.messages.back().sequence);
  }
  return page;
}

StoreResult<bool> has_queued_for_run(CollaborationStore& store, std::string_view recipient,
                                     const std::optional<std::string>& target_run) {
  return mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM messages WHERE recipient=?1 AND delivery='queued' AND "
      "json_extract(record,'$.target_run') IS ?2 AND seq>0)",
      recipient, target_run));
}

StoreResult<std::vector<lab_state::ChatMessage>> queued_for_run(CollaborationStore& store, std::string_view recipient,
                                                     const std::optional<std::string>& target_run,
                                                     std::optional<std::int64_t> cursor, std::uint32_t limit) {
  KV_TRY_VOID(check_cursor_and_limit(cursor, limit));
  KV_TRY(const std::vector<SeqRecord> rows,
         mapped(store.connection.query_all<std::int64_t, std::string>(
             "SELECT seq,record FROM messages WHERE recipient=?1 AND delivery='queued' AND "
             "json_extract(record,'$.target_run') IS ?2 AND seq>?3 ORDER BY seq LIMIT ?4",
             recipient, target_run, cursor.value_or(0), limit)));
  return from_rows(rows);
}

StoreResult<std::optional<QueuedRunInputBounds>> queued_run_input_bounds(CollaborationStore& store,
                                                                         std::string_view recipient,
                                                                         std::string_view target_run) {
  KV_TRY(const auto row,
         mapped(store.connection.query_one<std::optional<std::int64_t>, std::optional<std::int64_t>>(
             "SELECT MIN(seq),MAX(json_extract(record,'$.author')='user' AND json_extract(record,'$.kind')='text') "
             "FROM messages WHERE recipient=?1 AND delivery='queued' AND json_extract(record,'$.target_run')=?2 AND "
             "seq>0",
             recipient, target_run)));
  const auto& [lowest, user_text] = row;
  if (!lowest) return std::optional<QueuedRunInputBounds>{};
  return std::optional(QueuedRunInputBounds{*lowest, user_text.value_or(0) != 0});
}

StoreResult<std::vector<lab_state::ChatMessage>> queued_user_texts(CollaborationStore& store,
                                                                   std::string_view recipient) {
  KV_TRY(const std::vector<SeqRecord> rows,
         mapped(store.connection.query_all<std::int64_t, std::string>(
             "SELECT seq,record FROM messages WHERE recipient=?1 AND delivery='queued' AND "
             "json_extract(record,'$.target_run') IS NULL AND json_extract(record,'$.author')='user' AND "
             "json_extract(record,'$.kind')='text' AND json_extract(record,'$.task_id') IS NULL AND "
             "json_extract(record,'$.run_id') IS NULL AND json_extract(record,'$.source_outbox') IS NULL "
             "ORDER BY seq LIMIT 16",
             recipient)));
  return from_rows(rows);
}

StoreResult<std::vector<lab_state::ChatMessage>> pending_direct_messages(CollaborationStore& store,
                                                                         std::string_view recipient) {
  KV_TRY(const std::vector<SeqRecord> rows,
         mapped(store.connection.query_all<std::int64_t, std::string>(
             "SELECT seq,record FROM messages WHERE recipient=?1 AND delivery NOT IN ('processed','failed') AND "
             "json_extract(record,'$.target_run') IS NULL ORDER BY seq LIMIT ?2",
             recipient, kPendingDirectLimit)));
  return from_rows(rows);
}

StoreResult<std::optional<std::string>> resources_notice_delivery(CollaborationStore& store, std::string_view task,
                                                                  std::string_view run) {
  if (!vocab::text::check_text(task) || !vocab::text::check_text(run)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  return mapped(store.connection.query_optional<std::string>(
      "SELECT delivery FROM messages WHERE task=?1 AND id LIKE '%-resources' AND "
      "json_extract(record,'$.run_id')=?2 AND json_extract(record,'$.target_run')=?2 AND "
      "json_extract(record,'$.author')='lab' AND json_extract(record,'$.kind')='status' ORDER BY seq DESC LIMIT 1",
      task, run));
}

StoreResult<std::optional<std::string>> find_answer_command(CollaborationStore& store, std::string_view question_id,
                                                            std::string_view answer_text,
                                                            const std::optional<std::string>& answerer) {
  return mapped(store.connection.query_optional<std::string>(
      "SELECT id FROM lab_commands WHERE json_extract(request,'$[1][0]')='answer' AND "
      "json_extract(request,'$[1][1]')=?1 AND json_extract(request,'$[1][2]')=?2 AND "
      "json_extract(request,'$[1][3]') IS ?3 ORDER BY rowid LIMIT 1",
      question_id, answer_text, answerer));
}

StoreResult<bool> has_unrecorded_sends(CollaborationStore& store) {
  return mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM lab_commands c LEFT JOIN messages m ON m.id=c.id WHERE "
      "json_extract(c.request,'$[1][0]') IN ('send','answer') AND m.id IS NULL)"));
}

}  // namespace korvelin::collab::store
