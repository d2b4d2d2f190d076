#pragma once
// The scheduling step: all the periodic work of one conversation in one
// pump pass, in a fixed order. It drains every live session's events into
// the event handler, runs the bookkeeping passes of the neighbouring
// subsystems, applies the conversation-wide gates (a pending handoff, a
// pause, the authorization, the turn limit and the reported budget), lets
// the coordinator continue and finally brings the members' sessions up to
// date. It stops at the first failing sub-step and answers that sub-step's
// kind unchanged: a damaged record stops the conversation rather than being
// passed over.
#include <cstddef>
#include <expected>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// Events taken from one channel per pass; events already taken are all
// handled in the same pass.
inline constexpr std::size_t kEventsPerDrain = 32;
// Quota-reset notices posted per pass.
inline constexpr std::size_t kQuotaNoticesPerPass = 16;

// One pass of the step. NotFound when the engine is closed at one of its
// checkpoints or a live session vanished while its events were handled;
// otherwise the first failing sub-step's kind.
std::expected<void, Kind> schedule_coordinator_step(Engine& engine);

// The event draining of the step alone: every live session that may still
// report, in key order (sessions added meanwhile wait for the next pass).
// An event whose handler fails stays first in its session's ring and the
// session is marked unconfirmed, so later passes leave it to recovery.
std::expected<void, Kind> drain_session_events(Engine& engine);

}  // namespace korvelin::collab::engine
