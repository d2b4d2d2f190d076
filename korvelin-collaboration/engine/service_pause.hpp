#pragma once
// Pausing a conversation because the service shuts down: the engine stops
// starting work, the conversation is recorded as paused for the shutdown
// (so that it starts nothing new on the next start either and the user can
// resume it), its agents are closed in order, and the service learns
// whether a native session may still be open and needs reconciliation.
// The service first records the pause on every open engine, then pauses
// and asks the status of each conversation in turn.
#include <expected>

#include "korvelin-collaboration/engine/services.hpp"

namespace korvelin::collab::engine {

struct Engine;

// Sets `stopping` (also on a closed engine, which then answers NotFound).
// Unless the conversation is paused already (a user's pause stays as it
// is, without the shutdown mark), records one "service-pause-" command that
// pauses it for the shutdown. Kinds: NotFound; the state read's and the
// command's kinds.
Status record_service_pause(Engine& engine);

// The whole pause of one conversation: records the pause, closes every live
// session through the close seam (a close still under way is tried again
// every 50 ms; a failing close is answered but does not stop the others),
// lets stalled start-ups fail every 50 ms until the start-up wait has
// passed (a start-up still pending then is StartupClosureUnconfirmed), and
// always settles the pending inbox facts and the feedback messages last.
// Answers the first failure in that order. Runs on the caller's thread and
// sleeps between the rounds.
Status pause_for_service(Engine& engine);

// After the pause: true when a native session may still be open, i.e. an
// active turn's attempt or the latest attempt of any session record is
// still open (starting, active or to reconcile). Kinds: NotFound when the
// engine is closed or an active turn names no session record; CorruptStore
// when its attempt is not in the record; the stores' kinds.
std::expected<bool, Kind> service_pause_status(Engine& engine);

}  // namespace korvelin::collab::engine
