#pragma once
// Turn usage records as the store reads them back and as agents' reports
// become them, and the turn's own cost where an agent reports only its
// session's running total.
#include <optional>
#include <string_view>

#include "korvelin-collaboration/store/budget.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/usage/turn_usage.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

// A stored record. Records written before session costs were kept apart
// carry the running total of a whole-turn record in `cost_usd`: it moves to
// `session_cost_usd` (only when that member is missing altogether, not when
// it is null). An absent cost source becomes "native" when the record
// carries any cost, else "unknown". Kinds: CorruptStore.
store::StoreResult<usage::TurnUsage> turn_usage_from_json(std::string_view text);

// The record of an agent's usage report, or none when it carries no usage
// (also for anything but a JSON object). Never fails: values of the wrong
// kind are dropped one by one. A report that names a cost source always
// gives a record; a cost that is not native drops the agent's cost figures.
std::optional<usage::TurnUsage> turn_usage_from_report(const json::Value& report);

// The double nearest to the amount's decimal text (0.3 dollars gives the
// double nearest to 0.3).
std::optional<double> usd_as_number(vocab::UsdAmount amount);

// Fills the turn's own `cost_usd` of a whole-turn record whose cost comes
// from the agent: the metering's exact cost, or the session's running total
// minus what the session's earlier turns cost when that is known whole;
// none when the cost is incomplete or regressed or cannot be derived.
// Nothing is written. `known_history`, when given, is the session's history
// before this turn as already read in the same transaction (it is then not
// read again). Kinds: CorruptStore, Busy, Storage.
store::StoreResult<void> resolve_turn_cost(store::CollaborationStore& store, std::string_view turn_id,
                                           usage::TurnUsage& usage,
                                           const std::optional<SessionCostHistory>& known_history = {});

// Gives the next feed 'rev' to each later turn of the same session whose
// cost is derived from the session's running total, so that readers
// following 'rev' read its cost again. Inside the caller's transaction.
// Kinds: Busy, Storage.
store::StoreResult<void> refresh_later_session_turns(store::CollaborationStore& store, std::string_view turn_id);

}  // namespace korvelin::collab::store
