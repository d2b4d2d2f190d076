#pragma once
// Three questions the engine's lifecycle asks about a session before it
// closes, keeps or restarts it: whether the session never started (nothing
// was ever done in it, so closing it loses nothing), whether it is busy (a
// turn or pending work runs in it), and which live coordinator sessions an
// instance has. They read the live-session table and the stores; nothing
// is written.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::governance {

using engine::Kind;

// False when the session's record names a native session, or its live
// session reported its native start; otherwise whether the conversation
// database holds no turn of the session. NotFound for a closed engine or a
// session without a record; the task store's failures mapped (a task
// refusal is InvalidTransition); Busy, Storage.
std::expected<bool, Kind> session_never_started(engine::Engine& engine, std::string_view session_id);

// True for a live session with a turn or pending work, and for a session
// with an active turn in the conversation database. NotFound for a closed
// engine; CorruptStore for an unreadable turn; Busy, Storage.
std::expected<bool, Kind> session_busy(engine::Engine& engine, std::string_view session_id);

// A live coordinator session of an instance, with its attempt.
struct LiveInstanceSession {
  std::string session_id;
  std::string attempt_id;
  std::uint8_t role = 0;
  bool operator==(const LiveInstanceSession&) const = default;
};

// The instance's live coordinator sessions whose close has not begun, in
// session id order.
std::vector<LiveInstanceSession> live_sessions_of_instance(const engine::Engine& engine, std::string_view instance_id);

}  // namespace korvelin::collab::governance
