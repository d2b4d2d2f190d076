#pragma once
// Whether a question an agent raised inside a turn (a native question) can
// still be answered: only in that same turn of that same live session, and
// only while no stop covers it and, for a session that executes a run, while
// that run still goes on. The native question operations ask before they
// deliver or cancel, the open-questions read asks to leave out what can no
// longer be answered. Writes nothing.
#include <expected>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/engine_records.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {

struct Engine;

// Whether some binding that a stop recorded in `scoped_controls` (under any
// stop) is `binding`: the same session and attempt, and the same turn or,
// on both sides, none.
bool scoped_control_applies(const lab_state::TextMap<std::vector<lab_state::ControlBinding>>& scoped_controls,
                            const lab_state::ControlBinding& binding);

// Whether the live session that the question's native binding names is
// still the one the question was asked in and can take the answer: that
// session is live and neither ending, closed, closing nor of unconfirmed
// outcome; it runs the bound attempt and, as its active turn, the bound
// turn, for which no stop was sent; no stop of the conversation covers the
// binding; and a session executing a run still has that run going on under
// the question's revision and run (the task active, the run neither ended,
// withdrawn nor closed for review). The live-table checks come first, so a
// question whose session is gone answers false without reading a store.
// Kinds: InvalidInput for a question without native part; NotFound when
// the engine is closed; the state read's kinds; CorruptStore for a session
// assignment whose task id is not a checked text; the task load's kind.
std::expected<bool, vocab::CollaborationErrorKind> live_session_for_question(Engine& engine,
                                                                           const lab_state::Question& question);

// Whether `normalize` (the line normaliser of captured agent text) leaves
// `text` byte for byte as it is.
bool is_line_normalized(std::string_view text, const store::LineNormalizer& normalize);

}  // namespace korvelin::collab::engine
