#pragma once
// Messages that the engine posts once under a fixed id (answers to
// questions, their copies to the coordinator, retried user sends): a repeat
// of the post is recognised against the stored message even after a turn
// took it (its delivery and turn moved on) or a handoff gave it another
// recipient.
#include <cstdint>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::governance {

// The message's sequence: the stored one when a message with its id is
// stored and equal to it once the stored delivery, turn, recipient and
// sequence are taken over; otherwise the message is appended in a
// transaction of its own. Kinds: IdempotencyConflict (a stored message with
// other content), CorruptStore, and those of `store::append_message_tx`.
store::StoreResult<std::uint64_t> post_message_once(store::CollaborationStore& store, lab_state::ChatMessage message,
                                                    store::MessageServices& references,
                                                    const support::Clock& clock = support::SystemClock::instance());

}  // namespace korvelin::collab::governance
