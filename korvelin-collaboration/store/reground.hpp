#pragma once
// The store's part of re-grounding a session: the state change that records
// a pending re-grounding, the delivery of a re-grounding that a turn
// carried, for the turn view, and the two changes that turn start and turn
// change make to the document: a starting turn carries the session's
// pending marker, and the agent's acceptance of that turn confirms it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/context_reground.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// Records `pending` under `key`, replacing an entry already there.
void insert_reground_pending(lab_state::LabState& state, std::string key, lab_state::ContextRegroundPending pending);

// The re-grounding delivered with the turn, if any. Kinds: InvalidInput (the
// id), NotFound (no such turn), CorruptStore, Busy, Storage.
StoreResult<std::optional<lab_state::ContextRegroundDelivery>> reground_delivery_of_turn(CollaborationStore& store,
                                                                              std::string_view turn_id);

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

// For a turn that is not summary-only, when its session has a pending
// marker: the marker is carried by the turn, and a delivery of it is
// recorded under the turn's id, stamped with the document version that the
// turn start writes (the present one plus 1). True when the document
// changed; CorruptStore when the version cannot grow.
std::expected<bool, vocab::CollaborationErrorKind> carry_pending(lab_state::LabState& state,
                                                                 const lab_state::ChatTurn& turn);

// Marks the turn's undelivered delivery of its own session delivered and
// removes the marker it carried (a newer marker of the session stays). True
// when the document changed.
bool confirm_delivery(lab_state::LabState& state, const lab_state::ChatTurn& turn);

}  // namespace korvelin::collab::store
