#include "korvelin-collaboration/engine/without_coordinator.hpp"

#include <memory>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/released_sessions.hpp"
#include "korvelin-collaboration/engine/selection.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"

namespace korvelin::collab::engine {

Status start_without_coordinator(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                 const std::vector<std::string>& executor_ids, lab_state::ControlMode mode) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const store::ReplayOutcome replay, store::replay_check(*engine.collab, command_id, [&] {
           return store::CommandRequest::write_with_control_mode(expected_version, "without_coordinator",
                                                                 executor_ids, mode);
         }));
  if (replay == store::ReplayOutcome::NotApplied) {
    KV_TRY(const bool handed_over, engine.services->try_coordinator_handoff(engine, command_id, expected_version,
                                                                            std::nullopt, executor_ids, mode));
    if (handed_over) return {};
    if (engine.closed) return std::unexpected(Kind::NotFound);
    KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
    const bool team_only = !state->coordinator && state->mode == mode && state->executor_ids != executor_ids;
    KV_TRY_VOID(check_coordinator_switch(engine, team_only));
    KV_TRY(const bool handoff_required,
           engine.services->handoff_required(engine, std::nullopt, executor_ids, mode));
    if (handoff_required) return std::unexpected(Kind::InvalidTransition);
    KV_TRY_VOID(commands::start_without_coordinator(*engine.collab, command_id, expected_version, executor_ids, mode));
  }
  // The former coordinator's session is no longer bound by the state; a
  // replay closes it again, since its first close may have failed.
  return close_released_sessions(engine);
}

}  // namespace korvelin::collab::engine
