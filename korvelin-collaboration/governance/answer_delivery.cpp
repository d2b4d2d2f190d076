#include "korvelin-collaboration/governance/answer_delivery.hpp"

#include <utility>

namespace korvelin::collab::governance {

store::StoreResult<std::uint64_t> post_message_once(store::CollaborationStore& store, lab_state::ChatMessage message,
                                                    store::MessageServices& references,
                                                    const support::Clock& clock) {
  auto stored = store::read_message(store, message.id);
  if (stored) {
    message.delivery = stored->delivery;
    message.turn_id = stored->turn_id;
    message.recipient = stored->recipient;
    message.sequence = stored->sequence;
    if (message != *stored) return std::unexpected(store::ErrorKind::IdempotencyConflict);
    return stored->sequence;
  }
  if (stored.error() != store::ErrorKind::NotFound) return std::unexpected(stored.error());
  KV_TRY(const lab_state::ChatMessage appended, store::append_message_tx(store, std::move(message), references, clock));
  return appended.sequence;
}

}  // namespace korvelin::collab::governance
