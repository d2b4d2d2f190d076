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

// What a service restart left behind, as the opening of the engine found it.
struct RestartConvergence {
  std::set<std::string> interrupted_sessions;
  std::set<std::string> kept_executor_retries;  // keys of `executor_retries` still named
  std::set<std::string> kept_startup_failures;  // sessions of `session_startup_failures` still named
};

// An instance that a native configuration change marks for a restart, with
// the sessions still running the old configuration.
struct NativeConfigMark {
  std::string instance_id;
  std::vector<lab_state::RestartTarget> targets;
};

// What a reason of a restart request replaced by a newer choice says.
inline constexpr std::string_view restart_superseded = "已被之后的选择取代。";
// How many replaced restart requests the history keeps.
inline constexpr std::size_t restart_history_limit = 32;

namespace changes {

void record_restart_progress(lab_state::LabState& state, std::string_view instance_id,
                             std::string_view restart_command_id, const RestartProgressUpdate& update);
void converge_after_restart(lab_state::LabState& state, const RestartConvergence& convergence);
// The restart's new process started: "restarting" with the reason (none
// clears it), the new attempt and whether it is a new process.
void record_restart_started(lab_state::LabState& state, std::string_view instance_id,
                            std::string_view restart_command_id, std::optional<std::string> reason,
                            const std::optional<std::string>& new_attempt_id, bool fresh_process);
// Removes every target equal to one of `stale` from every marker, then the
// markers left without targets.
void prune_restart_targets(lab_state::LabState& state, const std::vector<lab_state::RestartTarget>& stale);
// Marks each instance's targets for a restart of the native configuration
// `applied_version` with the changed keys as categories.
void mark_native_config_changed(lab_state::LabState& state, const std::vector<NativeConfigMark>& marks,
                                const std::set<std::string>& changed_keys, std::uint64_t applied_version);
// Checks the restart choice against the state it is applied to (a pending
// handoff: CoordinatorLocked; no marker, another marker revision, no
// instance or another instance version: VersionConflict), then stores it.
StoreResult<void> store_restart_request(lab_state::LabState& state, const lab_state::RestartRequest& request);
// Stores the request as the instance's; the request it replaces goes to the
// history (the newest 32 kept), deferred first when it was still scheduled.
void insert_restart_request(lab_state::LabState& state, const lab_state::RestartRequest& request);
// Empties the restart markers (their processes are gone); a scheduled
// restart is deferred and one under way needs reconciliation, each with its
// reason; restarts in any other state stay as they are.
void defer_restarts_on_reopen(lab_state::LabState& state);

}  // namespace changes

StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update);
// Under a fresh "restart-progress-" id: [null,[instance,restart command,"restarting"]].
StoreResult<std::string> record_restart_started(CollaborationStore& store, std::string_view instance_id,
                                                std::string_view restart_command_id,
                                                const std::optional<std::string>& reason,
                                                const std::optional<std::string>& new_attempt_id, bool fresh_process);
// Under a fresh "restart-markers-" id: [null,[target,...]] with each target
// written by its record in declared member order.
StoreResult<std::string> prune_restart_targets(CollaborationStore& store,
                                               const std::vector<lab_state::RestartTarget>& stale);
// Under "native-config-<runtime>-<applied version>":
// [null,["native_config_changed",runtime,applied version,[keys...]]]; a
// repeat replays, other keys under the same version are an
// IdempotencyConflict.
Applied native_config_changed(CollaborationStore& store, std::string_view runtime, std::uint64_t applied_version,
                              const std::set<std::string>& changed_keys, const std::vector<NativeConfigMark>& marks);
// The user's restart choice under the caller's id:
// [null,["restart_instance",instance,{"expected_instance_version","target_revision","when"}]].
// The change's kinds, then the executor's.
Applied restart_instance(CollaborationStore& store, std::string_view command_id, const store::RestartTarget& choice,
                         const lab_state::RestartRequest& request);
// The request text of that choice, for the replay check.
StoreResult<std::string> restart_instance_request(std::string_view instance_id, const store::RestartTarget& choice);
StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence);

// At the opening of a conversation: when restart markers remain or a restart
// is scheduled or under way, settles them in one command under a fresh
// "reopen-restarts-" id and answers that id; with nothing to settle it
// issues no command and answers none. The state read's and the command's
// kinds.
StoreResult<std::optional<std::string>> reopen_restarts(CollaborationStore& store);

}  // namespace korvelin::collab::commands
