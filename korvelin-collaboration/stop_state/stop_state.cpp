#include "korvelin-collaboration/stop_state/stop_state.hpp"

namespace korvelin::collab::stop_state {

std::map<std::string, engine::ReconcileEntry> reconcile_entries(const engine::Engine& engine) {
  std::map<std::string, engine::ReconcileEntry> entries;
  for (const auto& [id, session] : engine.live_sessions) {
    if (auto item = engine::live_sessions::stop_state_item(id, session)) {
      entries.insert_or_assign(std::move(item->first), std::move(item->second));
    }
  }
  for (const auto& [id, closure] : engine.unconfirmed_closures) {
    if (!closure.task_id) continue;
    entries.insert_or_assign(closure.run_id,
                             engine::ReconcileEntry{lab_state::ControlBinding{id, closure.attempt_id, std::nullopt},
                                                    engine::StopProgress::reconcile});
  }
  return entries;
}

std::map<std::string, engine::NativeRetrySnapshot> live_session_entries(const engine::Engine& engine) {
  std::map<std::string, engine::NativeRetrySnapshot> entries;
  for (const auto& [id, session] : engine.live_sessions) {
    if (auto item = engine::live_sessions::retry_item(session)) {
      entries.insert_or_assign(std::move(item->first), std::move(item->second));
    }
  }
  return entries;
}

std::optional<engine::NativeRetrySnapshot> coordinator_native_retry(const engine::Engine& engine) {
  for (const auto& [id, session] : engine.live_sessions) {
    if (session.assignment || session.process_closed || !session.active_turn) continue;
    return session.channel ? session.channel->native_retry_state() : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvelin::collab::stop_state
