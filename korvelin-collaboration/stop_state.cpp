#include "korvelin-collaboration/stop_state.hpp"

namespace korvelin::collab::stop_state {

std::map<std::string, ReconcileEntry> reconcile_entries(const LiveSessionTable& engine) {
  std::map<std::string, ReconcileEntry> entries;
  for (const auto& [id, session] : engine.live_sessions) {
    if (auto item = live_sessions::stop_state_item(id, session)) {
      entries.insert_or_assign(std::move(item->first), std::move(item->second));
    }
  }
  for (const auto& [id, closure] : engine.unconfirmed_closures) {
    if (!closure.task_id) continue;
    entries.insert_or_assign(closure.run_id,
                             ReconcileEntry{ControlBinding{id, closure.attempt_id, std::nullopt}, StopProgress::reconcile});
  }
  return entries;
}

std::map<std::string, NativeRetrySnapshot> live_session_entries(const LiveSessionTable& engine) {
  std::map<std::string, NativeRetrySnapshot> entries;
  for (const auto& [id, session] : engine.live_sessions) {
    if (auto item = live_sessions::retry_item(session)) {
      entries.insert_or_assign(std::move(item->first), std::move(item->second));
    }
  }
  return entries;
}

std::optional<NativeRetrySnapshot> coordinator_native_retry(const LiveSessionTable& engine) {
  for (const auto& [id, session] : engine.live_sessions) {
    if (session.assignment || session.process_closed || !session.active_turn) continue;
    return session.channel ? session.channel->native_retry_state() : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvelin::collab::stop_state
