#include "korvelin-collaboration/store/reground.hpp"

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::store {

namespace {
constexpr std::size_t kMaxIdBytes = 512;
}  // namespace

void insert_reground_pending(LabState& state, std::string key, ContextRegroundPending pending) {
  state.context_reground_pending.insert_or_assign(std::move(key), std::move(pending));
}

StoreResult<std::optional<ContextRegroundDelivery>> reground_delivery_of_turn(CollaborationStore& store,
                                                                              std::string_view turn_id) {
  if (turn_id.size() > kMaxIdBytes || !vocab::text::checked_from_str(turn_id)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY_VOID(read_turn(store, turn_id));
  KV_TRY(const std::shared_ptr<const LabState> state, load_lab_state(store));
  const auto found = state->context_reground_deliveries.find(std::string(turn_id));
  if (found == state->context_reground_deliveries.end()) return std::optional<ContextRegroundDelivery>{};
  return std::optional<ContextRegroundDelivery>(found->second);
}

}  // namespace korvelin::collab::store
