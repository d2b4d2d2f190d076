#pragma once
// The store's part of re-grounding a session: the state change that records
// a pending re-grounding, and the delivery of a re-grounding that a turn
// carried, for the turn view.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/context_reground.hpp"
#include "korvelin-collaboration/lab_state.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// Records `pending` under `key`, replacing an entry already there.
void insert_reground_pending(LabState& state, std::string key, ContextRegroundPending pending);

// The re-grounding delivered with the turn, if any. Kinds: InvalidInput (the
// id), NotFound (no such turn), CorruptStore, Busy, Storage.
StoreResult<std::optional<ContextRegroundDelivery>> reground_delivery_of_turn(CollaborationStore& store,
                                                                              std::string_view turn_id);

}  // namespace korvelin::collab::store
