#pragma once
// Coordinator sessions that the conversation no longer binds are closed: a
// coordinator switched away from its session, a session detached by a
// resume, and every coordinator session while a coordinator handoff is
// pending (the handoff moves the work, so nothing may run under the old
// coordinator until it is confirmed). Runs on every pump pass and after a
// repeated selection or team change, so a close that failed once is tried
// again rather than forgotten.
#include <expected>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// The keys of the live coordinator sessions (neither side-question sessions
// nor closed processes) that `state` does not bind, in key order; all of
// them while a handoff is pending.
std::vector<std::string> released_sessions(const Engine& engine, const lab_state::LabState& state);

// Closes each released session through the native-session seam, in key
// order; the first failure ends the walk with its kind. NotFound for a
// closed engine; the state read's kinds.
std::expected<void, Kind> close_released_sessions(Engine& engine);

}  // namespace korvelin::collab::engine
