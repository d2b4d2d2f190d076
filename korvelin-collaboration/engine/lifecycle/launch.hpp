#pragma once
// Starting the conversation's coordinator agent as a native session: a new
// process under a brand-new session, or a new creation attempt under a
// registered session that never reached a turn. The session's records are
// written before the host is asked to start anything, so that a crash at any
// point leaves a trace that recovery can read; a start that fails before a
// channel exists closes its attempt and keeps the session for a later fresh
// start.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/coordinator.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"

namespace korvelin::collab::engine::lifecycle {

// Launches the coordinator named in the conversation state and answers the
// id of the session that is now live. Without `session_id` a new session is
// prepared, begun and bound to the coordinator ("<attempt>-prepare",
// "<attempt>-begin", "<session>-bind"); with it, the registered session gets
// a new creation attempt ("<attempt>-retry-creation"). Inside a pump pass's
// scheduling step the launch takes the step's one start-up allowance.
// Kinds: NotFound (closed engine or unknown instance), InvalidTransition (no
// coordinator; a registered session of another instance, not fresh, or of an
// unconfirmed configuration), Busy (a launch blocker or the allowance used
// up; the admission pool full), the admission pool's and the stores' kinds,
// NativeStartupClosureUnconfirmed, and the host's kind when the start fails
// before a channel exists (the attempt then closed "<attempt>-not-started").
std::expected<std::string, Kind> launch_coordinator(Engine& engine, std::optional<std::string> session_id,
                                                    bool restricted_summary);

// Starts the coordinator's session without the restricted-summary flag:
// a fresh launch without a registered session, a new creation attempt under
// a registered session without native identity, an exact resume otherwise.
// NotFound for an instance missing from `instances` or a session without a
// record; the launch's or resume's kinds.
std::expected<void, Kind> start_coordinator_session(Engine& engine,
                                                    const lab_state::TextMap<lab_state::AgentInstance>& instances,
                                                    const lab_state::Coordinator& coordinator);

}  // namespace korvelin::collab::engine::lifecycle

namespace korvelin::collab::engine {

// Starts the coordinator when nothing runs and nothing blocks a start, as
// the service does when it shows a project. A failed start is remembered in
// `coordinator_start_failure` (and answered as success) so that it is not
// tried again until the conversation's state version changes; Storage and
// CorruptStore are returned and nothing is remembered.
std::expected<void, Kind> start_coordinator_automatically(Engine& engine);

// The coordinator's launch through the work gate and the pass's start-up
// allowance: InvalidTransition when the work gate says no, Busy while the
// allowance of the scheduling step is used up or the admission pool is
// full; otherwise `lifecycle::launch_coordinator` for the conversation's
// coordinator (`instance_id` must be it: InvalidTransition otherwise),
// answering the new session's key.
std::expected<std::string, Kind> launch_if_allowed(Engine& engine, std::string_view instance_id, bool restricted);

}  // namespace korvelin::collab::engine
