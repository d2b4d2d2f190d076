#pragma once
// What a conversation's live sessions say about stops and retries of runs,
// read from the engine's tables without changing anything: which runs are
// still stopping or need reconciliation, and which live native turns the
// agent program is retrying by itself. These read only memory, so a closed
// engine answers from whatever its tables still hold.
#include <map>
#include <optional>
#include <string>

#include "korvelin-collaboration/engine/live_sessions.hpp"

namespace korvelin::collab::stop_state {

// By run id. Live sessions first, in session id order (a later session of
// the same run replaces an earlier one); then every start that serves a run
// and awaits its closure, as "reconcile" without a turn, replacing a live
// session's entry of the same run.
std::map<std::string, engine::ReconcileEntry> reconcile_entries(const engine::Engine& engine);

// By run id: the agent's own retry in each live session that has not
// exited, runs a turn and serves a run; a later session of the same run
// replaces an earlier one, and a session whose channel reports none is left
// out.
std::map<std::string, engine::NativeRetrySnapshot> live_session_entries(const engine::Engine& engine);

// The retry of the first live session (in session id order) that serves no
// run, has not exited and runs a turn: the coordinator's. None without such
// a session, or when its channel reports none.
std::optional<engine::NativeRetrySnapshot> coordinator_native_retry(const engine::Engine& engine);

}  // namespace korvelin::collab::stop_state
