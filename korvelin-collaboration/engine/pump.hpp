#pragma once
// One pass of a conversation's background work, as the service's pump
// thread runs it on every open conversation in turn: notice what other
// writers changed in the task store, run the scheduling step once with an
// allowance of one agent process start, and decide whether the
// conversation is quiet. A quiet pass leaves an idle mark; passes within
// the next 500 ms that find nothing changed are skipped at the cost of a few
// field reads and one change counter, without a query.
#include <chrono>
#include <expected>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// How long an idle mark lets passes be skipped.
inline constexpr std::chrono::milliseconds kQuietWindow{500};

// The idle mark is younger than the quiet window and neither the
// conversation database's change count nor the engine's own count of task
// store writes moved since it was set.
bool idle_mark_current(const Engine& engine);

// Whether a pass may be skipped: the engine is open, not stopping and no
// handoff is under way; no live session runs anything or has events to
// handle; no start-up closure or MCP call is pending; the coordinator's
// input is not being gathered; and the idle mark is current. Runs no query.
bool is_quiet(const Engine& engine);

// One pass. Answers Ok or the first failing step's kind; the caller learns
// nothing more. NotFound for a closed engine; Busy or Storage when the task
// store's data version cannot be read; the scheduling step's kind; the kinds
// of the reads that decide whether the conversation is quiet.
std::expected<void, Kind> pump_conversation(Engine& engine);

}  // namespace korvelin::collab::engine
