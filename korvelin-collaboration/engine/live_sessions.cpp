#include "korvelin-collaboration/engine/live_sessions.hpp"

#include <cassert>

namespace korvelin::collab::engine {

using Kind = vocab::CollaborationErrorKind;

namespace live_sessions {

std::optional<std::pair<std::string, ReconcileEntry>> stop_state_item(std::string_view session_id,
                                                                      const LiveSession& session) {
  if (session.process_closed || !session.stop_requested || !session.assignment) return std::nullopt;
  ReconcileEntry entry{lab_state::ControlBinding{std::string(session_id), session.attempt_id, session.active_turn},
                       session.ending ? StopProgress::reconcile : StopProgress::stopping};
  return std::pair{session.assignment->run_id, std::move(entry)};
}

std::optional<std::pair<std::string, NativeRetrySnapshot>> retry_item(const LiveSession& session) {
  if (session.process_closed || !session.active_turn || !session.assignment || !session.channel) return std::nullopt;
  std::optional<NativeRetrySnapshot> snapshot = session.channel->native_retry_state();
  if (!snapshot) return std::nullopt;
  return std::pair{session.assignment->run_id, std::move(*snapshot)};
}

}  // namespace live_sessions

std::expected<void, Kind> clear_idle_admissions(Engine& engine) {
  for (const auto& [id, session] : engine.live_sessions) {
    const bool idle = !session.active_turn && session.native_started && !session.process_closed &&
                      !session.stop_requested && session.admission_ticket;
    if (!idle) continue;
    const admission_pool::AdmissionTicket& ticket = *session.admission_ticket;
    // A ticket whose entry was given back has no pool left to ask.
    if (!ticket.pool()) return std::unexpected(Kind(Kind::InvalidTransition));
    if (auto cleared = ticket.pool()->clear_working(ticket); !cleared) return cleared;
  }
  return {};
}

std::expected<void, Kind> attach_admission_pool(Engine& engine,
                                                std::shared_ptr<admission_pool::AdmissionPool> pool) {
  assert(pool != nullptr && "the service attaches its one shared pool");
  for (const auto& [id, session] : engine.live_sessions) {
    if (!session.process_closed) return std::unexpected(Kind(Kind::InvalidTransition));
  }
  if (!engine.unconfirmed_closures.empty()) return std::unexpected(Kind(Kind::InvalidTransition));
  engine.admission_pool = std::move(pool);
  return {};
}

}  // namespace korvelin::collab::engine
