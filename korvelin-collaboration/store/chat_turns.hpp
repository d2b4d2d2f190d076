#pragma once
// Starting a turn and changing its state. Each runs in one immediate
// transaction that also writes the conversation document (its `version`
// raised by one, as a command would) and moves the turn's messages through
// their delivery states, so the turn row, the messages, the feed counters and
// the document commit together or not at all. At most one turn of a session
// is active at a time; a turn that reached a terminal state never becomes
// live again.
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/attempt_observation.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/store/turn_services.hpp"
#include "korvelin-collaboration/summary/summary_report.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::store {

// Records `turn` (in state writing, with at least one message unless it is a
// side-question turn) as the session's active turn and moves its messages,
// each queued and addressed to the turn's instance, to writing. Counts the
// turn against the authorization's turn budget after pricing and the
// reported budget admit it; stores a given summary report (only for a
// summary-only turn, under its id). Kinds: InvalidInput, InvalidTransition
// (an active turn in the session, a paused conversation, a message not
// queued or addressed to another instance, a refused coordinator retry),
// CoordinatorLocked, AuthorizationRequired, BudgetExhausted, NotFound (a
// listed message), the services' kinds, CorruptStore, Busy, Storage; on any
// failure nothing is written.
StoreResult<void> start_turn(CollaborationStore& store, TurnServices& services, const lab_state::ChatTurn& turn,
                             std::optional<collab::summary::SummaryReport> summary_report = std::nullopt,
                             const std::optional<lab_state::AttemptObservation>& observation = std::nullopt);

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

// Moves a turn towards `requested` (a terminal turn keeps its state; a
// different terminal state is InvalidTransition; accepted never replaces
// running), with `native_turn_id` when given. A changed turn is written with
// a new 'rev', its start time stamped the first time it is running and its
// end time the first time it is inactive (NULL while the clock reads before
// 1970); an unchanged one is not written. Its bound messages follow the new
// state, the open activities of an ended or reconciling turn are closed, and
// the document records handoff and re-grounding delivery. Kinds: NotFound,
// InvalidTransition, the services' kinds, CorruptStore, Busy, Storage; on any
// failure nothing is written.
store::StoreResult<void> update_turn(store::CollaborationStore& store, store::TurnServices& services,
                                     std::string_view turn_id, lab_state::ChatTurnState requested,
                                     std::optional<std::string> native_turn_id = std::nullopt,
                                     const support::Clock& clock = support::SystemClock::instance());

// Whether a turn in `state` is still live (its row's `active` is 1).
bool is_active(lab_state::ChatTurnState state);
bool is_terminal(lab_state::ChatTurnState state);
// The delivery a turn's messages take when the turn reaches `state`, given
// the message's present delivery.
lab_state::MessageDelivery message_delivery_for(lab_state::ChatTurnState state, lab_state::MessageDelivery current);

}  // namespace korvelin::collab::store
