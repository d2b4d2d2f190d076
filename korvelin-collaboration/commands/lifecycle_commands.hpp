#pragma once
// The commands that restarts of agent instances issue through the command
// executor: a restart's progress, the convergence that the opening of the
// engine records after a service restart, and the settling of restarts that
// the old service left scheduled or under way when a conversation reopens.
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
// Empties the restart markers (their processes are gone); a scheduled
// restart is deferred and one under way needs reconciliation, each with its
// reason; restarts in any other state stay as they are.
void defer_restarts_on_reopen(lab_state::LabState& state);

}  // namespace changes

StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update);
StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence);

// At the opening of a conversation: when restart markers remain or a restart
// is scheduled or under way, settles them in one command under a fresh
// "reopen-restarts-" id and answers that id; with nothing to settle it
// issues no command and answers none. The state read's and the command's
// kinds.
StoreResult<std::optional<std::string>> reopen_restarts(CollaborationStore& store);

}  // namespace korvelin::collab::commands
