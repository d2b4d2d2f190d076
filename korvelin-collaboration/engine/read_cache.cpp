#include "korvelin-collaboration/engine/read_cache.hpp"

#include <utility>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/stop_state/stop_state.hpp"
#include "korvelin-collaboration/store/header.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::collab::engine {

namespace {

template <class Set>
json::Value json_array(const Set& texts) {
  json::Value array = json::Value::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

json::Value steering_of(const LiveSession& session) {
  if (!session.channel) return nullptr;
  const std::optional<CurrentTurnTarget> target = session.channel->current_turn_target();
  if (!target) return nullptr;
  return json::Value{{"turn_key", target->turn_key},
                     {"native_session", target->native_session_id},
                     {"native_turn", target->native_turn_id}};
}

json::Value channel_entry(const std::string& id, const LiveSession& session) {
  return json::Value{
      {"id", id},
      {"turn", session.active_turn ? json::Value(*session.active_turn) : json::Value(nullptr)},
      {"ready", session.native_started},
      {"confirmed", session.native_confirmed},
      {"failed", session.outcome_unconfirmed},
      {"closing", session.ending},
      {"closed", session.process_closed},
      {"first_turn_pending", session.launched_with_assignment},
      {"stopping", !session.process_closed && session.close_started_at.has_value()},
      {"parking", session.parking},
      {"stop_requested", session.stop_requested},
      {"pending", json_array(session.pending)},
      {"interrupted", json_array(session.interrupted)},
      {"steering", steering_of(session)},
  };
}

json::Value stops_of(const Engine& engine) {
  json::Value stops = json::Value::object();
  for (const auto& [run_id, entry] : stop_state::reconcile_entries(engine)) {
    stops[run_id] = json::Value{{"binding", json::to_value(entry.binding)}, {"state", json::word(entry.state)}};
  }
  return stops;
}

// Everything of the engine's live state that a cached view may show. Only
// compared with the previous one, so its form is the engine's own; it must
// differ exactly when one of these states differs.
std::expected<json::Value, Kind> read_state_snapshot(Engine& engine) {
  KV_TRY(const admission_pool::ConcurrencySnapshot capacity, engine.admission_pool->snapshot());
  json::Value native_retry = json::Value::object();
  for (auto& [run_id, retry] : stop_state::live_session_entries(engine)) native_retry[run_id] = std::move(retry);
  json::Value channels = json::Value::array();
  for (const auto& [id, session] : engine.live_sessions) channels.push_back(channel_entry(id, session));
  json::Value held_wakes = json::Value::object();
  for (const auto& [run_id, reason] : engine.held_wakes) held_wakes[run_id] = reason;
  return json::Value{
      {"shutdown", engine.stopping},
      {"handoff", engine.handoff_pending && engine.handoff_pending->load()},
      {"held_wakes", std::move(held_wakes)},
      {"native_commands_gen", engine.native_commands_gen},
      {"capacity", json::to_value(capacity)},
      {"native_retry", std::move(native_retry)},
      {"stops", stops_of(engine)},
      {"channels", std::move(channels)},
  };
}

}  // namespace

std::string feed_view_key(std::string_view first, std::string_view second, std::string_view third) {
  std::string key = "web/feed/";
  key.append(first).append("/").append(second).append("/").append(third);
  return key;
}

std::expected<ReadCacheToken, Kind> read_cache_token(Engine& engine) {
  if (engine.closed || !engine.task_app || !engine.collab) return std::unexpected(Kind(Kind::NotFound));
  ReadCacheToken token;
  support::sqlite::Connection& lab = engine.task_app->store.connection;
  KV_TRY(token.lab_data_version, store::read_data_version(lab));
  token.lab_total_changes = lab.total_changes();
  support::sqlite::Connection& collab = engine.collab->connection;
  KV_TRY(token.collab_data_version, store::read_data_version(collab));
  token.collab_total_changes = collab.total_changes();
  KV_TRY(json::Value snapshot, read_state_snapshot(engine));
  if (!engine.read_state_snapshot || !json::strict_equal(*engine.read_state_snapshot, snapshot)) {
    ++engine.read_state_generation;
    engine.read_state_snapshot = std::move(snapshot);
  }
  token.read_state_generation = engine.read_state_generation;
  return token;
}

std::expected<std::optional<json::Value>, Kind> read_cache_get(Engine& engine, std::string_view key) {
  KV_TRY(const ReadCacheToken current, read_cache_token(engine));
  const auto entry = engine.read_cache.find(key);
  if (entry == engine.read_cache.end() || entry->second.token != current) return std::optional<json::Value>{};
  return std::optional<json::Value>(entry->second.view);
}

std::expected<void, Kind> read_cache_put(Engine& engine, std::string key, const ReadCacheToken& token,
                                         json::Value view) {
  KV_TRY(const ReadCacheToken current, read_cache_token(engine));
  if (current != token) return {};
  if (engine.read_cache.size() >= kReadCacheCapacity && !engine.read_cache.contains(key)) {
    engine.read_cache.erase(engine.read_cache.begin());
  }
  engine.read_cache.insert_or_assign(std::move(key), CachedView{token, std::move(view)});
  return {};
}

std::expected<json::Value, Kind> read_cached_view(Engine& engine, std::string key, const ViewBuilder& build) {
  KV_TRY(std::optional<json::Value> cached, read_cache_get(engine, key));
  if (cached) return std::move(*cached);
  KV_TRY(const ReadCacheToken token, read_cache_token(engine));
  KV_TRY(json::Value view, build());
  KV_TRY_VOID(read_cache_put(engine, std::move(key), token, view));
  return view;
}

std::uint64_t lab_change_token(Engine& engine) {
  if (engine.closed || !engine.task_app) return engine.lab_data_generation;
  return engine.task_app->store.connection.total_changes() + engine.lab_data_generation;
}

}  // namespace korvelin::collab::engine
