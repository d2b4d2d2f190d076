#pragma once
// The coordinator's step of a pump pass: whether its next turn can and
// should start now, with which input, and on which native session (the live
// one, the live one after a restart for new settings or another mode, the
// registered one resumed, or a new one). A turn starts at most once per
// pass; while one runs, the step does nothing. Between passes it keeps only
// the gather window of the coordinator's input.
#include <expected>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/coordinator.hpp"

namespace korvelin::collab::engine {

// Lets the coordinator continue. Ok also when it waits (a turn runs, a
// restart or resume owns its session, its input is held back or still
// gathering, a blocker or the admission pool holds the start, a launch
// waits for a later pass). NotFound for a closed engine or a coordinator
// instance missing from the state; otherwise the first failing call's kind.
// A failed launch or resume while the session's context compaction is
// pending settles the compaction as failed and ends Ok unless the failure
// was Storage or CorruptStore.
std::expected<void, Kind> continue_coordinator(Engine& engine, const lab_state::Coordinator& coordinator);

// The settings that a restart of the session would change: the names it
// already waits to restart for, then each of "model", "reasoning_effort",
// "service_tier", "fast_mode" and "ultracode" whose value it runs with
// differs from the instance's; no name twice.
std::vector<std::string> stale_session_settings(const LiveSession& session, const lab_state::AgentInstance& instance);

struct RestartIdleness {
  bool idle = false;
  bool native_started = false;
  bool restart_needed = false;
  bool operator==(const RestartIdleness&) const = default;
};
// Whether the coordinator's live session is idle (open, not closing, no
// turn) and, if so, needs a restart: the instance's restart marker names it
// (`marked`), or it runs with settings that differ from the instance's.
RestartIdleness coordinator_session_idle_for_restart(bool marked, const lab_state::AgentInstance& instance,
                                                     const LiveSession& session);

struct RestartRequirement {
  bool settings_differ = false;
  bool restart_required = false;
  bool operator==(const RestartRequirement&) const = default;
};
// Whether closing the session for its new settings is worth it: a new
// process takes the settings, and the session comes back after the close,
// either as a fresh start (`fresh`: it never had a native identity) or as an
// exact resume of its confirmed native session.
RestartRequirement coordinator_restart_required(const lab_state::AgentInstance& instance, NativeHost& host, bool fresh,
                                                const LiveSession& session);

}  // namespace korvelin::collab::engine
