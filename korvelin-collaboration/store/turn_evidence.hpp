#pragma once
// The evidence a conversation keeps about its turns beside their records:
// the error of a failed turn (the first one reported wins) and a turn's
// token and cost usage, merged from the agent's successive usage reports.
// Every write is one immediate transaction that also gives the turn the
// next feed 'rev'; a failure anywhere rolls it back whole. None of these
// may be called inside another transaction.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/usage/turn_usage.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::store {

// The coordinator's retry bookkeeping, told of a failed turn inside the
// transaction that stores the turn's error.
class CoordinatorRetryBookkeeping {
 public:
  virtual ~CoordinatorRetryBookkeeping() = default;
  // For a turn of the conversation's coordinator: updates the retry state
  // from the error, writing the document inside the caller's transaction;
  // any other turn is left alone.
  virtual StoreResult<void> on_turn_error(CollaborationStore& store, const lab_state::ChatTurn& turn,
                                          const lab_state::TurnError& error) = 0;
};

// The reason with which a start rejection releases a turn's reservation.
inline constexpr std::string_view kNativeRefused = "native_refused";

// What every writer of a turn's state or usage asks of the turn's cost
// reservation inside its own transaction. The turn writer (its services,
// turn_services.hpp) and the evidence writers below both take these, so one
// pricing object serves both.
class ReservationUpkeep {
 public:
  virtual ~ReservationUpkeep() = default;
  // Holds a released reservation again once the turn shows it ran: it became
  // accepted, running or completed, or it shows usage.
  virtual StoreResult<void> rehold_reservation(CollaborationStore& store, std::string_view turn_id) = 0;
  // Settles the reservations against the reported budget.
  virtual StoreResult<void> reconcile_reservations(CollaborationStore& store) = 0;
};

// The per-turn cost reservations, kept up to date inside the transactions
// that write a turn's error or usage.
class TurnCostReservations : public ReservationUpkeep {
 public:
  // Releases the turn's reservation with `release_reason` when the turn
  // provably never reached its agent; otherwise nothing changes.
  virtual StoreResult<void> release_unused_reservation(CollaborationStore& store, std::string_view turn_id,
                                                       std::string_view release_reason) = 0;
  // Attaches the reservation's frozen price to the record about to be
  // written and, for a cost that is not the agent's own, the estimate from
  // that price; `model_key` is the model the session reported using.
  virtual StoreResult<void> meter_turn_usage(CollaborationStore& store, std::string_view turn_id,
                                             usage::TurnUsage& usage, std::optional<std::string_view> model_key) = 0;
};

// Whether the agent refused to start the turn at all: a Codex turn start
// that was rejected (unless its message speaks of "agent acceptance"), or a
// pi prompt that was rejected.
bool is_start_rejection(const lab_state::TurnError& error);

// Stores the turn's error while the turn is active and has none yet: true
// when stored, false when the turn is no longer active or already has an
// error (the first error stays). Then the coordinator's retry bookkeeping
// hears of it, the turn gets the next 'rev', and a start rejection releases
// the turn's unused cost reservation. Kinds: InvalidInput (the turn id, an
// error that cannot be written, such as a message that is not UTF-8), NotFound (no such turn), CorruptStore (the
// turn's record), Busy, Storage, or the neighbours' kinds as they came.
StoreResult<bool> record_turn_error(CollaborationStore& store, std::string_view turn_id,
                                    const lab_state::TurnError& error, CoordinatorRetryBookkeeping& retry,
                                    TurnCostReservations& reservations);

// The turn's error, or none. Kinds: InvalidInput, NotFound (no turn),
// CorruptStore (the turn's or the error's record), Busy, Storage.
StoreResult<std::optional<lab_state::TurnError>> read_turn_error(CollaborationStore& store, std::string_view turn_id);

// Whether the session's newest turn (highest position) failed or has an
// error; false for a session without turns. The session id is not checked.
StoreResult<bool> latest_turn_failed(CollaborationStore& store, std::string_view session_id);

// The turn's usage with its own cost derived, or none. Nothing is written.
// Kinds: InvalidInput, NotFound, CorruptStore, Busy, Storage.
StoreResult<std::optional<usage::TurnUsage>> read_turn_usage(CollaborationStore& store, std::string_view turn_id);

// Merges an agent's usage report into the turn's stored usage: true when
// the stored record changed, false when the report carries no usage (then
// nothing is opened, not even for a turn that does not exist) or the merged
// record equals the stored one (the reservations are still settled). The
// stored regression flags and lower bounds carry into every new record;
// a report whose member "usage_snapshot" is true fills in nothing else from
// the stored record. Kinds: NotFound (no such turn), CorruptStore (a stored
// usage record, a session-cost sum past 128 bits), InvalidInput, Busy,
// Storage, or the reservations' kinds as they came.
StoreResult<bool> record_turn_usage(CollaborationStore& store, std::string_view turn_id, const json::Value& report,
                                    std::optional<std::string_view> model_key, TurnCostReservations& reservations);

}  // namespace korvelin::collab::store
