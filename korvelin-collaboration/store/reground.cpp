#include "korvelin-collaboration/store/reground.hpp"

#include <limits>

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::store {

void insert_reground_pending(lab_state::LabState& state, std::string key, lab_state::ContextRegroundPending pending) {
  state.context_reground_pending.insert_or_assign(std::move(key), std::move(pending));
}

StoreResult<std::optional<lab_state::ContextRegroundDelivery>> reground_delivery_of_turn(CollaborationStore& store,
                                                                              std::string_view turn_id) {
  if (turn_id.size() > vocab::identity::max_id_bytes || !vocab::text::checked_from_str(turn_id)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY_VOID(read_turn(store, turn_id));
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, load_lab_state(store));
  const auto found = state->context_reground_deliveries.find(std::string(turn_id));
  if (found == state->context_reground_deliveries.end()) return std::optional<lab_state::ContextRegroundDelivery>{};
  return std::optional<lab_state::ContextRegroundDelivery>(found->second);
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

std::expected<bool, vocab::CollaborationErrorKind> carry_pending(lab_state::LabState& state,
                                                                 const lab_state::ChatTurn& turn) {
  if (turn.summary_only) return false;
  const auto pending = state.context_reground_pending.find(turn.session_id);
  if (pending == state.context_reground_pending.end()) return false;
  if (state.version == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(vocab::CollaborationErrorKind::CorruptStore);
  }
  pending->second.carried_by = turn.id;
  state.context_reground_deliveries.insert_or_assign(
      turn.id, lab_state::ContextRegroundDelivery{turn.session_id, pending->second.id, pending->second.reason,
                                                  state.version + 1, false});
  return true;
}

bool confirm_delivery(lab_state::LabState& state, const lab_state::ChatTurn& turn) {
  const auto delivery = state.context_reground_deliveries.find(turn.id);
  if (delivery == state.context_reground_deliveries.end() || delivery->second.delivered ||
      delivery->second.session_id != turn.session_id) {
    return false;
  }
  delivery->second.delivered = true;
  const auto pending = state.context_reground_pending.find(turn.session_id);
  if (pending != state.context_reground_pending.end() && pending->second.id == delivery->second.marker_id) {
    state.context_reground_pending.erase(pending);
  }
  return true;
}

}  // namespace korvelin::collab::store
