#include "korvelin-collaboration/store/lab_state_cache.hpp"

#include "korvelin-collaboration/store/schema.hpp"

namespace korvelin::collab::store {

StoreResult<void> refresh_read_observations(CollaborationStore& store, std::uint64_t data_version) {
  if (data_version == store.marks.observed_data_version) return {};
  KV_TRY(const std::int64_t latest, mapped(store.connection.query_one<std::int64_t>(schema::kLatestActivity)));
  const std::optional<std::int64_t> value = latest >= 0 ? std::optional(latest) : std::nullopt;
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE read_observations SET last_activity=?1", value)));
  store.marks.last_activity = value;
  store.marks.last_activity_changes = store.connection.total_changes();
  store.marks.observed_data_version = data_version;
  return {};
}

StoreResult<std::optional<std::int64_t>> last_activity_ms(CollaborationStore& store) {
  const std::uint64_t changes = store.connection.total_changes();
  if (changes == store.marks.last_activity_changes) return store.marks.last_activity;
  KV_TRY(const std::optional<std::int64_t> value, mapped(store.connection.query_one<std::optional<std::int64_t>>(
                                                       "SELECT last_activity FROM read_observations")));
  store.marks.last_activity = value;
  store.marks.last_activity_changes = changes;
  return value;
}

std::uint64_t total_changes(const CollaborationStore& store) { return store.connection.total_changes(); }

StoreResult<std::int64_t> state_generation(CollaborationStore& store) {
  return mapped(store.connection.query_one<std::int64_t>("SELECT state_generation FROM read_observations"));
}

StoreResult<QueuedMessageSummary> queued_message_summary(CollaborationStore& store) {
  KV_TRY(const auto row, mapped(store.connection.query_one<std::int64_t, std::int64_t>(
                             "SELECT count(CASE WHEN recipient IS NOT NULL AND delivery='queued' THEN 1 END),"
                             "coalesce(max(CASE WHEN json_extract(record,'$.author')='user' THEN seq END),0) "
                             "FROM messages")));
  return QueuedMessageSummary{std::get<0>(row), std::get<1>(row)};
}

StoreResult<bool> has_work_in_flight(CollaborationStore& store) {
  // A check without a view state has not been scheduled into a turn yet and
  // does not hold the conversation open.
  return mapped(store.connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM turns WHERE active=1) "
      "OR EXISTS(SELECT 1 FROM messages WHERE recipient IS NOT NULL AND delivery IN ('writing','accepted','reconcile')) "
      "OR EXISTS(SELECT 1 FROM execution_control_records WHERE kind='scheduled_check' "
      "AND json_extract(record,'$.view.state') NOT IN ('turn_ended','delivery_failed','cancelled'))"));
}

StoreResult<std::shared_ptr<const lab_state::LabState>> load_lab_state(CollaborationStore& store) {
  return load_document(store, store.lab_state, &lab_state::LabState::from_json,
                       [](const lab_state::LabState& state) -> const std::string& { return state.project_id; });
}

StoreResult<lab_state::LabState> read_lab_state(CollaborationStore& store) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> shared, load_lab_state(store));
  return lab_state::LabState(*shared);
}

StoreResult<std::string> read_state_text(CollaborationStore& store) {
  KV_TRY(db::UncheckedText text,
         mapped(store.connection.query_one<db::UncheckedText>("SELECT state FROM lab_state WHERE singleton=1")));
  return std::move(text.bytes);
}

}  // namespace korvelin::collab::store
