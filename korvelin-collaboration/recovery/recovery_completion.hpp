#pragma once
// Completing a session recovery in the conversation document: the record
// moves from the recoveries under way to the finished ones under the same
// key, but only when both maps agree with the record the caller expects, so
// a recovery is never completed twice or over another one.
#include <string_view>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::recovery {

// IdempotencyConflict, with the document unchanged, when `key` is not under
// way with exactly `expected`, or a different record is already finished
// under it (an equal finished record is replaced by the copy).
std::expected<void, vocab::CollaborationErrorKind> complete_session_recovery(
    lab_state::LabState& state, std::string_view key, const lab_state::SessionRecoveryRecord& expected);

}  // namespace korvelin::collab::recovery
