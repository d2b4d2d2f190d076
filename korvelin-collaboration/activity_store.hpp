#pragma once
// The feed counters of a conversation: 'rev' counts changes of feed rows
// (every write of a message, turn or activity takes the next value, so the
// rows above N are what changed since a reader saw N); 'order' gives every
// new message, turn and activity its position. Values are taken inside the
// writer's transaction, so 'rev' grows in commit order across all writers.
#include <cstdint>
#include <string_view>

#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::activity_store {

using store::StoreResult;

inline constexpr std::string_view kRevCounter = "rev";
inline constexpr std::string_view kOrderCounter = "order";

// The next value of a counter, inside the caller's transaction. A missing
// counter row is Storage.
StoreResult<std::int64_t> next_feed_counter(store::CollaborationStore& store, std::string_view name);
// The 'rev' counter as it stands.
StoreResult<std::int64_t> current_feed_rev(store::CollaborationStore& store);
// Raises 'rev' in a transaction of its own, for a change that feed readers
// must notice without a feed row of its own; answers the new value.
StoreResult<std::int64_t> next_feed_rev_tx(store::CollaborationStore& store);

}  // namespace korvelin::collab::activity_store
