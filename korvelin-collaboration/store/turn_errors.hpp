#pragma once
// What the Lab makes of a stored turn error: its category's label, whether
// it may be retried automatically, the failure message posted for the turn,
// and whether a run's latest turn reported one.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// "rate_limited" and "upstream_transient".
bool category_is_transient(std::string_view category);

// A transient category, except the native resume, load and authentication
// failures of ACP agents, which never heal by retrying ("acp_resume_" codes
// other than "acp_resume_transient_failure", "acp_load_" codes and
// "acp_auth_required").
bool is_transient(const lab_state::TurnError& error);

// The category's label; any category outside the six is "其他".
std::string_view category_label(std::string_view category);

// The message posted for a failed turn (under the id "turn-error-" and the
// turn id): the executor, the code, the category with its label, the
// agent's reason or why there is none, and `extra` on a line of its own.
std::string failure_message_text(const lab_state::TurnError& error, std::string_view executor,
                                 std::optional<std::string_view> extra);

// Whether the run's latest turn has both a stored error and its posted
// failure message. Kinds: Busy, Storage.
store::StoreResult<bool> run_has_reported_error(store::CollaborationStore& store, std::string_view task_id,
                                                std::string_view run_id);

// When a completed coordinator turn continues earlier failed coordinator
// turns of the same session and instance, marks up to three of them as
// continued by it (each with the next feed 'rev'); the walk stops at the
// first turn that does not fit or whose own scope is under a scoped stop,
// and does nothing when the completed turn's scope is. Runs inside the turn
// writer's transaction. Kinds: CorruptStore (an unreadable document or turn,
// a missing predecessor, a cycle), Busy, Storage.
store::StoreResult<void> mark_auto_continued(store::CollaborationStore& store, const lab_state::ChatTurn& turn);

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

// True when no scoped control names the turn's session and attempt, for the
// whole attempt or for this very turn.
bool scope_not_listed(const lab_state::LabState& state, const lab_state::ChatTurn& turn);

}  // namespace korvelin::collab::store
