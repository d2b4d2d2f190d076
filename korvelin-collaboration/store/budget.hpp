#pragma once
// The exact money view of turn usage that budget accounting and usage
// recording share: the native cost and session cost a usage record stands
// for, and the fold of a native session's earlier turns into one running
// total, in 128-bit amounts.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/usage/turn_usage.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::store {

struct TurnNativeCosts {
  std::optional<vocab::UsdAmount> turn_cost;
  std::optional<vocab::UsdAmount> session_cost;
  bool operator==(const TurnNativeCosts&) const = default;
};

// The agent's own figures of a record as exact amounts; both none when the
// cost does not come from the agent. A cost lower bound stands for the
// turn's cost, and a reported cost counts as the turn's own only where it
// cannot be the session's running total.
TurnNativeCosts turn_native_costs(const usage::TurnUsage& usage);

// Whether the turn's own cost is known whole: present, for the whole turn,
// and not marked incomplete or regressed.
bool native_complete(const usage::TurnUsage& usage, const TurnNativeCosts& costs);

// The running cost of a native session before one of its turns.
struct SessionCostHistory {
  bool has_reading = false;           // a session reading was taken
  std::uint64_t covered_order = 0;    // the last turn that reading covers
  vocab::UsdAmount last_reading;
  vocab::UsdAmount cumulative_cost;   // what the earlier turns cost together
  bool chain_broken = false;          // a reading went backwards
  bool all_covered = true;            // every earlier turn's cost is accounted for
  bool operator==(const SessionCostHistory&) const = default;

  // Only then may a new session reading minus `cumulative_cost` be taken as
  // the next turn's cost.
  bool complete() const { return !chain_broken && all_covered; }
};

// Folds the earlier turns of `turn_id`'s session (by position; turns whose
// cost reservation was released do not count). Inside or outside the
// caller's transaction. Kinds: CorruptStore (an unreadable usage record, a
// sum past 128 bits), Busy, Storage.
store::StoreResult<SessionCostHistory> session_history_before(store::CollaborationStore& store,
                                                              std::string_view turn_id);

}  // namespace korvelin::collab::store
