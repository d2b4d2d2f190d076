#pragma once
// The commands that restarts of agent instances issue through the command
// executor: a restart's progress, and the convergence that the opening of the
// engine records after a service restart.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// One transition of an instance's restart: the new state with its
// explanation, and the extras that the failed and the resumed transitions
// carry.
struct RestartProgressUpdate {
  store::RestartProgress state = store::RestartProgress::Restarting;
  std::optional<std::string> reason;
  std::optional<bool> fresh_process;             // set by a failed restart
  std::optional<std::string> native_session_id;  // set by a resumed restart
};
// The explanation of a restart whose new process could not start.
std::string failed_restart_reason(vocab::CollaborationErrorKind error);

// What a service restart left behind, as the opening of the engine found it.
struct RestartConvergence {
  std::set<std::string> interrupted_sessions;
  std::set<std::string> kept_executor_retries;  // keys of `executor_retries` still named
  std::set<std::string> kept_startup_failures;  // sessions of `session_startup_failures` still named
};

namespace changes {

void record_restart_progress(lab_state::LabState& state, std::string_view instance_id,
                             std::string_view restart_command_id, const RestartProgressUpdate& update);
void converge_after_restart(lab_state::LabState& state, const RestartConvergence& convergence);

}  // namespace changes

StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update);
StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence);

}  // namespace korvelin::collab::commands
