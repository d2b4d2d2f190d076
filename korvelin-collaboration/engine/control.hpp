#pragma once
// The user's control of a running conversation: pause, resume and stop of
// the whole conversation, and the stop of one scope of its work (the
// project's, the coordinator's, or one run; a run's stop is also asked for
// by the coordinator's stop tool). A stop first writes what it stops (its
// bindings, under its command id) and then acts on the live sessions, so a
// repeat with the same command id redoes the session work without a second
// change.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"

namespace korvelin::collab::engine {

// The project API's control request: without a scope the conversation's
// control; with a scope only "stop", as that scope's stop; any other action
// with a scope is InvalidInput.
Status apply_control_request(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                             std::string_view action, const std::optional<lab_state::WireScope>& scope,
                             std::optional<bool> notify);

// [v,["control",action]] for "pause", "resume" or "stop" (byte for byte;
// anything else is InvalidInput). A resume with nothing running and no turn
// used detaches a coordinator session whose process failed before its
// native session started, so that the next start creates a new one. A stop
// records every running piece of work of the conversation, then ends its
// automatic resume retries, settles its native questions, interrupts the
// running turns (once per turn) and closes the other sessions, hands its
// parked sessions to the idle-parking service and fails stalled start-ups;
// a replay does all of this again. NotFound for a closed engine; the mapped
// kind of an unreadable coordinator session record on resume; the
// executor's kinds; after a stop's command, the first failing step's kind.
Status control_conversation(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                            std::string_view action);

// [v or null,["scoped_control","stop",scope(,notify)]]: the stop of one
// scope's work, with or without the caller's expected version (the
// coordinator's stop tool gives none) and notify flag. InvalidTransition
// when nothing in the scope runs, waits or is parked and the id was not
// used for this stop before; CorruptStore when the stop's bindings are
// missing after its command; NotFound for a closed engine; the executor's
// kinds; after the command, the first failing step's kind.
Status stop_scope(Engine& engine, std::string_view command_id, std::optional<std::uint64_t> expected_version,
                  const lab_state::WireScope& scope, std::optional<bool> notify);

// The distinct scopes that have work a stop would reach, in the order
// found: live sessions, open outside tool calls, parked sessions, automatic
// resume retries, then starts whose closure is unconfirmed. A state that
// cannot be read contributes nothing.
std::vector<lab_state::WireScope> stoppable_scopes(Engine& engine);

}  // namespace korvelin::collab::engine
