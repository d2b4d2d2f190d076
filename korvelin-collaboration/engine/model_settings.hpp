#pragma once
// An instance's model settings ("model", "reasoning_effort",
// "service_tier", "fast_mode", "ultracode") brought in line with its live
// coordinator sessions: each session is asked to take the new values live;
// what it cannot take either recycles a session that was never used (closed,
// so that its next start takes the saved settings) or becomes a restart need
// in the instance's restart marker. Executor sessions are never touched.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"

namespace korvelin::collab::engine {

// Hands the `changed` model settings of the saved `instance` to its live
// coordinator sessions `targets`, in order, then records what they could
// not take under "<command_id>-runtime-settings" (no command when nothing
// was deferred and nothing taken clears an instance-change marker). A
// session that refuses or is gone is no error. NotFound for a closed engine;
// the state read's, the session checks', the coordinator input's and the
// command's kinds (sessions updated before a failure stay updated).
std::expected<void, Kind> apply_model_settings(Engine& engine, std::string_view command_id,
                                               std::string_view instance_id, const std::vector<std::string>& changed,
                                               const lab_state::AgentInstance& instance,
                                               const std::vector<lab_state::RestartTarget>& targets);

// Hands a coordinator session's stale settings (those it waits to restart
// for and those it runs with that differ from its instance's) to it again
// under a fresh "reconcile-settings-" id; true while some still wait
// afterwards. False at once for a session that is not a started, open
// coordinator session, or whose instance is gone. NotFound for a closed
// engine; the state read's, the id source's and `apply_model_settings`'
// kinds.
std::expected<bool, Kind> reconcile_session_settings(Engine& engine, std::string_view session_key);

// After the coordinator's step recycled the session `session_key`: takes it
// out of the instance's marker of instance changes, in one fresh
// "clear-recycled-restart-" command when the marker lists it; otherwise
// nothing. NotFound for a closed engine; the state read's and the command's
// kinds.
std::expected<void, Kind> clear_recycled_restart(Engine& engine, std::string_view instance_id,
                                                 std::string_view session_key);

// The session's instance id and its target {key, attempt, role}.
std::pair<std::string, lab_state::RestartTarget> session_restart_target(const LiveSession& session,
                                                                        std::string_view session_key);

}  // namespace korvelin::collab::engine
