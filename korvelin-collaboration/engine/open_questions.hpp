#pragma once
// Reads of a conversation's state for the service's views: the questions
// still waiting for the user, the model report an instance's live sessions
// agree on, and an instance's standing instructions. None writes anything.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {

struct Engine;

// Copies of the questions that still wait for an answer, in question id
// order: neither answered nor closed; for a question raised inside a native
// turn, only while that turn can take the answer; for a question of a task,
// only while the task is not cancelled (a paused task's question stays).
// Kinds: NotFound when the engine is closed; the state read's kinds; the
// liveness check's kinds (no partial list); CorruptStore for a task id that
// is not an identifier; the task load's kind.
std::expected<std::vector<lab_state::Question>, vocab::CollaborationErrorKind> open_questions(Engine& engine);

// The native model report (as the channel gives it) that every live session
// of the instance's current configuration agrees on: sessions whose process
// is not closed and that run the instance's id, runtime and model (absent
// equals only absent). Sessions that report none are passed over; none when
// no session reports or two reports differ. Reads no store, never fails.
std::optional<json::Value> live_session_for_model(Engine& engine, const lab_state::AgentInstance& instance);

// A copy of the instance's standing instructions, or none when it has none.
// Kinds: NotFound when the engine is closed or the instance is unknown; the
// state read's kinds.
std::expected<std::optional<std::string>, vocab::CollaborationErrorKind> instance_instructions(
    Engine& engine, std::string_view instance_id);

}  // namespace korvelin::collab::engine
