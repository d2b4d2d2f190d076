#include "korvelin-collaboration/store/observation_store.hpp"

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

void clean(std::optional<std::string>& text) {
  if (text) text = lab_state::observed_value(*text);
}

lab_state::LaunchObservation cleaned(lab_state::LaunchObservation launch) {
  launch.source_kind = lab_state::observed_value(launch.source_kind).value_or("unknown");
  for (std::optional<std::string>* text :
       {&launch.channel_id, &launch.channel_label, &launch.provider_label, &launch.protocol, &launch.base_host,
        &launch.channel_model, &launch.requested_model, &launch.requested_effort, &launch.requested_provider,
        &launch.registered_resume_provider}) {
    clean(*text);
  }
  return launch;
}

StoreResult<std::optional<lab_state::AttemptObservation>> stored(store::CollaborationStore& store,
                                                                 std::string_view attempt_id) {
  KV_TRY(const auto text, store::mapped(store.connection.query_optional<std::string>(
                              "SELECT record FROM attempt_observations WHERE attempt=?1", attempt_id)));
  if (!text) return std::optional<lab_state::AttemptObservation>{};
  KV_TRY(lab_state::AttemptObservation observation, store::decode_stored<lab_state::AttemptObservation>(*text));
  return std::optional<lab_state::AttemptObservation>(std::move(observation));
}

}  // namespace

StoreResult<void> insert_attempt_observation(store::CollaborationStore& store,
                                             const lab_state::AttemptObservation& observation) {
  if (!observation.storable()) return std::unexpected(store::ErrorKind::InvalidInput);
  lab_state::AttemptObservation record = observation;
  record.launch = cleaned(observation.launch);
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const std::optional<lab_state::AttemptObservation> existing, stored(store, record.attempt_id));
  if (existing) {
    const bool same = existing->session_id == record.session_id && existing->instance_id == record.instance_id &&
                      existing->resumed == record.resumed && existing->launch == record.launch;
    if (!same) return std::unexpected(store::ErrorKind::IdempotencyConflict);
    return {};
  }
  // A text that is not UTF-8 could never be read back.
  const auto text = json::try_to_text(record);
  if (!text || !support::utf8::valid(*text)) return std::unexpected(store::ErrorKind::InvalidInput);
  KV_TRY_VOID(store::mapped(store.connection.execute(
      "INSERT INTO attempt_observations(attempt,session,record) VALUES(?1,?2,?3)", record.attempt_id,
      record.session_id, *text)));
  KV_TRY_VOID(next_feed_counter(store, kRevCounter));
  return store::sql_commit(transaction);
}

StoreResult<void> confirm_attempt_observation(store::CollaborationStore& store, std::string_view attempt_id,
                                              std::optional<std::string_view> model,
                                              std::optional<std::string_view> provider,
                                              std::optional<std::string_view> effort,
                                              std::optional<std::uint64_t> confirmed_at_ms) {
  KV_TRY_VOID(vocab::ids::validate_request_id(attempt_id));
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(std::optional<lab_state::AttemptObservation> observation, stored(store, attempt_id));
  if (!observation || observation->attempt_id != attempt_id) return {};
  if (!lab_state::confirm(*observation, model, effort, provider, confirmed_at_ms)) return {};
  const auto text = json::try_to_text(*observation);
  if (!text) return std::unexpected(store::ErrorKind::InvalidInput);
  KV_TRY_VOID(store::mapped(
      store.connection.execute("UPDATE attempt_observations SET record=?2 WHERE attempt=?1", attempt_id, *text)));
  return store::sql_commit(transaction);
}

StoreResult<std::optional<lab_state::AttemptObservation>> read_attempt_observation(store::CollaborationStore& store,
                                                                        std::string_view attempt_id) {
  KV_TRY_VOID(vocab::ids::validate_request_id(attempt_id));
  return stored(store, attempt_id);
}

}  // namespace korvelin::collab::store
