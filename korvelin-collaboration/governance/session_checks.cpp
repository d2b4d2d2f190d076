#include "korvelin-collaboration/governance/session_checks.hpp"

#include <algorithm>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::governance {

namespace {

const engine::LiveSession* live_session(const engine::Engine& engine, std::string_view session_id) {
  const auto found = engine.live_sessions.find(std::string(session_id));
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}

}  // namespace

std::expected<bool, Kind> session_never_started(engine::Engine& engine, std::string_view session_id) {
  if (engine.closed || !engine.task_app || !engine.collab) return std::unexpected(Kind::NotFound);
  auto record = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         session_id);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  if (!*record) return std::unexpected(Kind::NotFound);
  if ((*record)->native_session_id) return false;
  const engine::LiveSession* live = live_session(engine, session_id);
  if (live != nullptr && live->native_started) return false;
  KV_TRY(const bool has_turns, store::session_has_turns(*engine.collab, session_id));
  return !has_turns;
}

std::expected<bool, Kind> session_busy(engine::Engine& engine, std::string_view session_id) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  const engine::LiveSession* live = live_session(engine, session_id);
  if (live != nullptr && (live->active_turn || !live->pending.empty())) return true;
  KV_TRY(const std::vector<lab_state::ChatTurn> active, store::active_turns(*engine.collab));
  return std::ranges::any_of(active, [&](const lab_state::ChatTurn& turn) { return turn.session_id == session_id; });
}

std::vector<LiveInstanceSession> live_sessions_of_instance(const engine::Engine& engine, std::string_view instance_id) {
  std::vector<LiveInstanceSession> sessions;
  for (const auto& [id, live] : engine.live_sessions) {
    if (live.recipient() != instance_id || live.ending || live.role != engine::kCoordinatorRole) continue;
    sessions.push_back({id, live.attempt_id, live.role});
  }
  return sessions;
}

}  // namespace korvelin::collab::governance
