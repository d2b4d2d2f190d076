#pragma once
// The member phases, the last part of a scheduling step once every gate has
// passed: resume the worker sessions waiting to be resumed, park and
// re-attach idle sessions, start turns on sessions launched for their run,
// deliver queued input to idle re-bound sessions (user texts first, then the
// oldest input) and launch sessions for queued runs within the parallel
// limit. A run that must wait for a reason expected to clear by itself is
// noted in `held_wakes` under its run id and the phase goes on; only store
// failures and unexpected refusals end the step.
#include <cstdint>
#include <expected>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// The five phases in their order; the first failure's kind.
std::expected<void, Kind> run_member_phases(Engine& engine);

// The live sessions that hold a slot of the parallel limit: those serving a
// run that are open, not closing and not unconfirmed, apart from idle
// sessions re-bound to their run after a start (they can be parked).
std::uint64_t count_live_session_slots(const Engine& engine);

}  // namespace korvelin::collab::engine
