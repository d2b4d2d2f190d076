#include "korvelin-collaboration/engine/stops.hpp"

#include <string>
#include <variant>

#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::engine {

namespace {

bool covers(const LiveSession& session, const std::optional<lab_state::WireScope>& scope) {
  if (!scope) return true;
  if (const auto* run = std::get_if<lab_state::wire_scope::Run>(&*scope)) {
    return session.assignment && session.assignment->task_id == run->task_id &&
           session.assignment->run_id == run->run_id;
  }
  if (std::holds_alternative<lab_state::wire_scope::Coordinator>(*scope)) {
    return session.role == kCoordinatorRole && (session.active_turn || session.pending_compaction);
  }
  return false;
}

}  // namespace

std::vector<lab_state::ControlBinding> live_bindings(const Engine& engine,
                                                     const std::optional<lab_state::WireScope>& scope) {
  std::vector<lab_state::ControlBinding> bindings;
  for (const auto& [key, session] : engine.live_sessions) {
    if (session.process_closed || !covers(session, scope)) continue;
    bindings.push_back({key, session.attempt_id, session.active_turn});
  }
  return bindings;
}

bool matches_binding(const LiveSession& session, const lab_state::ControlBinding& binding) {
  if (session.process_closed || session.attempt_id != binding.attempt_id) return false;
  return session.active_turn == binding.turn_id;
}

std::expected<void, Kind> stop_live_session(Engine& engine, std::string_view session_key) {
  const std::string key(session_key);
  const auto found = engine.live_sessions.find(key);
  if (found == engine.live_sessions.end()) return std::unexpected(Kind::NotFound);
  LiveSession& session = found->second;
  if (session.process_closed) return {};
  session.stop_requested = true;
  session.parking = false;
  if (session.outcome_unconfirmed || !session.active_turn || session.close_started_at) {
    KV_TRY_VOID(engine.services->close_owned_session(engine, key));
    return {};
  }
  const std::string turn = *session.active_turn;
  if (session.interrupted.contains(turn)) return {};
  KV_TRY_VOID(session.channel->interrupt_turn(turn));
  session.interrupted.insert(turn);
  return {};
}

std::expected<void, Kind> stop_live_sessions(Engine& engine) {
  std::vector<std::string> keys;
  for (const auto& [key, session] : engine.live_sessions) keys.push_back(key);
  for (const std::string& key : keys) {
    // A close may have taken an entry out of the table meanwhile.
    if (!engine.live_sessions.contains(key)) continue;
    KV_TRY_VOID(stop_live_session(engine, key));
  }
  return {};
}

std::expected<void, Kind> stop_bound_sessions(Engine& engine, const std::vector<lab_state::ControlBinding>& bindings,
                                              bool coordinator_scope) {
  for (const lab_state::ControlBinding& binding : bindings) {
    const auto found = engine.live_sessions.find(binding.session_id);
    if (found == engine.live_sessions.end() || !matches_binding(found->second, binding)) continue;
    if (coordinator_scope && found->second.pending_compaction) {
      KV_TRY_VOID(engine.services->settle_pending_compaction(engine, binding.session_id, "failed",
                                                             commands::engine_texts::compaction_stopped));
    }
    KV_TRY_VOID(stop_live_session(engine, binding.session_id));
  }
  return {};
}

}  // namespace korvelin::collab::engine
