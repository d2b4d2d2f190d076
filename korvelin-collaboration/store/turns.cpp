#include "korvelin-collaboration/store/turns.hpp"

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

// The stored turn, or none when there is no row (or a null record).
StoreResult<std::optional<lab_state::ChatTurn>> read_turn_in(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY(const auto row, mapped(store.connection.query_optional<std::optional<std::string>>(
                             "SELECT record FROM turns WHERE id=?1", turn_id)));
  if (!row || !*row) return std::optional<lab_state::ChatTurn>{};
  KV_TRY(lab_state::ChatTurn turn, decode_stored<lab_state::ChatTurn>(**row));
  return std::optional<lab_state::ChatTurn>(std::move(turn));
}

// Writes the changed turn back with the next 'rev' and commits.
StoreResult<void> write_turn(CollaborationStore& store, db::Transaction& transaction, std::string_view turn_id,
                             const lab_state::ChatTurn& turn) {
  auto text = json::try_to_text(turn);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE turns SET record=?1,rev=?2 WHERE id=?3", *text, rev, turn_id)));
  return sql_commit(transaction);
}

StoreResult<std::vector<lab_state::ChatTurn>> decode_turns(const std::vector<std::string>& texts) {
  std::vector<lab_state::ChatTurn> turns;
  turns.reserve(texts.size());
  for (const std::string& text : texts) {
    KV_TRY(lab_state::ChatTurn turn, decode_stored<lab_state::ChatTurn>(text));
    turns.push_back(std::move(turn));
  }
  return turns;
}

StoreResult<void> check_id(std::string_view id) {
  if (!vocab::ids::validate_request_id(id)) return std::unexpected(ErrorKind::InvalidInput);
  return {};
}

}  // namespace

StoreResult<lab_state::ChatTurn> read_turn(CollaborationStore& store, std::string_view turn_id) {
  KV_TRY(std::optional<lab_state::ChatTurn> turn, read_turn_in(store, turn_id));
  if (!turn) return std::unexpected(ErrorKind::NotFound);
  return std::move(*turn);
}

StoreResult<void> raise_turn_last_activity(CollaborationStore& store, std::string_view turn_id, std::uint64_t at_ms) {
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(std::optional<lab_state::ChatTurn> turn, read_turn_in(store, turn_id));
  if (!turn) return std::unexpected(ErrorKind::NotFound);
  if (turn->last_activity_at_ms && *turn->last_activity_at_ms >= at_ms) return {};
  turn->last_activity_at_ms = at_ms;
  return write_turn(store, transaction, turn_id, *turn);
}

StoreResult<void> record_turn_context_reading(CollaborationStore& store, std::string_view turn_id,
                                              std::string_view session_id, const lab_state::ContextReading& reading) {
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(std::optional<lab_state::ChatTurn> turn, read_turn_in(store, turn_id));
  if (!turn || turn->session_id != session_id) return {};
  if (turn->context && turn->context->used_tokens == reading.used_tokens &&
      turn->context->window_tokens == reading.window_tokens) {
    return {};
  }
  turn->context = reading;
  return write_turn(store, transaction, turn_id, *turn);
}

StoreResult<std::optional<std::string>> latest_turn_id_of_session(CollaborationStore& store,
                                                                  std::string_view session_id) {
  return mapped(store.connection.query_optional<std::string>(
      "SELECT id FROM turns WHERE session=?1 ORDER BY ord DESC,rowid DESC LIMIT 1", session_id));
}

StoreResult<bool> turn_has_substantive_activity(CollaborationStore& store, std::string_view turn_id) {
  return mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM activities WHERE turn=?1 AND json_extract(record,'$.kind') NOT IN "
      "('read','search','reasoning','plan'))",
      turn_id));
}

StoreResult<std::vector<lab_state::ChatTurn>> active_turns(CollaborationStore& store) {
  KV_TRY(const std::vector<std::string> texts,
         mapped(store.connection.query_all<std::string>("SELECT record FROM turns WHERE active=1 ORDER BY id")));
  return decode_turns(texts);
}

StoreResult<std::optional<lab_state::ChatTurn>> latest_turn_of_run(CollaborationStore& store, std::string_view task_id,
                                                        std::string_view run_id) {
  KV_TRY(const std::optional<std::string> text,
         mapped(store.connection.query_optional<std::string>(
             "SELECT record FROM turns WHERE task=?1 AND run=?2 ORDER BY ord DESC LIMIT 1", task_id, run_id)));
  if (!text) return std::optional<lab_state::ChatTurn>{};
  KV_TRY(lab_state::ChatTurn turn, decode_stored<lab_state::ChatTurn>(*text));
  return std::optional(std::move(turn));
}

StoreResult<std::vector<lab_state::ChatTurn>> context_turns_of_instance(CollaborationStore& store,
                                                                        std::string_view instance_id,
                                                                        std::int64_t limit) {
  KV_TRY_VOID(check_id(instance_id));
  KV_TRY(const std::vector<std::string> texts,
         mapped(store.connection.query_all<std::string>(
             "SELECT record FROM turns WHERE json_extract(record,'$.instance_id')=?1 AND "
             "json_extract(record,'$.context.window_tokens') IS NOT NULL ORDER BY ord DESC,rowid DESC LIMIT ?2",
             instance_id, limit)));
  return decode_turns(texts);
}

StoreResult<std::optional<std::string>> observed_model_of_instance(CollaborationStore& store,
                                                                   std::string_view instance_id,
                                                                   const std::optional<std::string>& requested_model) {
  KV_TRY_VOID(check_id(instance_id));
  return mapped(store.connection.query_optional<std::string>(
      "SELECT json_extract(record,'$.observed_model') FROM attempt_observations WHERE "
      "json_extract(record,'$.instance_id')=?1 AND json_extract(record,'$.confirmed')=1 AND "
      "json_extract(record,'$.observed_model') IS NOT NULL AND json_extract(record,'$.launch.requested_model') IS ?2 "
      "ORDER BY seq DESC LIMIT 1",
      instance_id, requested_model));
}

StoreResult<bool> session_has_turns(CollaborationStore& store, std::string_view session_id) {
  return mapped(
      store.connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM turns WHERE session=?1)", session_id));
}

}  // namespace korvelin::collab::store
