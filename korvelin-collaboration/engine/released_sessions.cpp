#include "korvelin-collaboration/engine/released_sessions.hpp"

#include <memory>

#include "korvelin-collaboration/store/lab_state_cache.hpp"

namespace korvelin::collab::engine {

std::vector<std::string> released_sessions(const Engine& engine, const lab_state::LabState& state) {
  const bool handoff = state.pending_handoff.has_value();
  const std::optional<std::string> bound = state.coordinator ? state.coordinator->session_id : std::nullopt;
  std::vector<std::string> released;
  for (const auto& [key, live] : engine.live_sessions) {
    if (live.role != kCoordinatorRole || live.side_question_id || live.process_closed) continue;
    if (handoff || bound != key) released.push_back(key);
  }
  return released;
}

std::expected<void, Kind> close_released_sessions(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  // Listed first: a close may change the table.
  for (const std::string& key : released_sessions(engine, *state)) {
    KV_TRY_VOID(engine.services->close_owned_session(engine, key));
  }
  return {};
}

}  // namespace korvelin::collab::engine
