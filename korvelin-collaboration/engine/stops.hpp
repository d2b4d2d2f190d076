#pragma once
// The live side of a stop: which running work of the live-session table a
// stop covers, and how one live session is stopped once the stop's command
// is written. A session running a turn has that turn interrupted (once per
// turn: a repeated stop marks the session again but sends nothing more);
// any other session has its process closed. The marks stay on the session
// so that later passes finish what the stop began.
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"

namespace korvelin::collab::engine {

// The bindings {session, attempt, running turn} of the live sessions whose
// process is not closed and that the scope covers, in key order: every one
// for the whole conversation (no scope); for a run, the sessions assigned to
// it; for the coordinator, its sessions that run a turn or compact their
// context; for the project, none (its work is found in the state).
std::vector<lab_state::ControlBinding> live_bindings(const Engine& engine,
                                                     const std::optional<lab_state::WireScope>& scope);

// Whether the binding still names what runs in the session: the same
// attempt of a process that is not closed, and the same turn or, on both
// sides, none.
bool matches_binding(const LiveSession& session, const lab_state::ControlBinding& binding);

// Marks the session stopping and stops it: a session whose outcome is
// unconfirmed, that runs no turn or whose close has begun is closed through
// the native-session seam; otherwise its running turn is interrupted unless
// that turn was already. A closed process is only left as it is. NotFound
// when the session is not live; the close's or the channel's kind.
std::expected<void, Kind> stop_live_session(Engine& engine, std::string_view session_key);

// The stop of the whole conversation: every live session in key order.
std::expected<void, Kind> stop_live_sessions(Engine& engine);

// The stop of a scope after its command: every stored binding that still
// matches its session, in list order. For the coordinator's scope a context
// compaction under way in such a session is settled as failed first.
std::expected<void, Kind> stop_bound_sessions(Engine& engine, const std::vector<lab_state::ControlBinding>& bindings,
                                              bool coordinator_scope);

}  // namespace korvelin::collab::engine
