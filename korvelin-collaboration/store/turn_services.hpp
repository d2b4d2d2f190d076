#pragma once
// What storing messages and starting or changing turns asks of the
// subsystems that price turns, account the reported budget, retry the
// coordinator and keep message references. Each operation runs inside the
// store's open transaction on the store's own connection; an error it returns
// ends that transaction, so nothing of the message write, turn start or turn
// change survives. The engine passes the real implementations; tests pass
// fakes that record the calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/attempt_observation.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/model_authorization.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/store/turn_evidence.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::store {

// The references kept beside a message, as far as its replay check reads
// them.
class MessageServices {
 public:
  virtual ~MessageServices() = default;
  // From `message_references::load_resolved`: whether any of the message's
  // lists `evidence_refs`, `resource_refs`, `member_refs` and `file_refs`
  // names anything (its excerpts are not looked at); a message without a
  // references row lists nothing. Kinds: CorruptStore, Busy, Storage.
  virtual StoreResult<bool> lists_references(CollaborationStore& store, std::string_view message_id) = 0;
};

// A cost reservation that pricing prepared for a starting turn, in the form
// pricing will insert after the turn row: its state name and its record.
struct PreparedReservation {
  std::string state;
  std::string record;
  bool operator==(const PreparedReservation&) const = default;
};

// The price of a starting turn: the amount the budget check counts for it,
// and the reservation to insert, when pricing made one.
struct TurnPrice {
  vocab::UsdAmount amount;
  std::optional<PreparedReservation> reservation;
  bool operator==(const TurnPrice&) const = default;
};

class TurnServices : public ReservationUpkeep {
 public:
  // Turn start, in call order.

  // `pricing::prepare_turn_reservation`: prices the turn from `observation`,
  // or, when none is given, from the one stored for the turn's attempt and
  // session; may store the run's usage price.
  virtual StoreResult<TurnPrice> prepare_turn_reservation(
      CollaborationStore& store, const lab_state::LabState& state, const lab_state::ChatTurn& turn,
      const std::optional<lab_state::AttemptObservation>& observation) = 0;
  // `budget::check_turn_start`: the reported budget against the usage so
  // far, `used_turns` (before this turn is counted) and the new turn's
  // amount. Kinds: BudgetUsageUnknown, ReportedBudgetExhausted, others.
  virtual StoreResult<void> check_turn_start(CollaborationStore& store,
                                             const lab_state::ModelAuthorization& authorization,
                                             std::uint32_t used_turns, vocab::UsdAmount new_amount) = 0;
  // `coordinator_retry::on_turn_start`, for a coordinator turn only: binds
  // or drops the pending coordinator retry in `state`, or refuses the start
  // (InvalidTransition).
  virtual StoreResult<void> on_turn_start(CollaborationStore& store, lab_state::LabState& state,
                                          const lab_state::ChatTurn& turn) = 0;
  // `pricing::insert_reservation`, right after the turn row.
  virtual StoreResult<void> insert_reservation(CollaborationStore& store, std::string_view turn_id,
                                               const PreparedReservation& reservation) = 0;

  // Turn change, in call order.

  // `turn_errors::mark_auto_continued`: after every change of a turn; acts
  // only on a completed coordinator turn that continues another.
  virtual StoreResult<void> mark_auto_continued(CollaborationStore& store, const lab_state::ChatTurn& turn) = 0;
  // `coordinator_retry::on_turn_settled`: after every change of a turn, on
  // the document the change writes; true when it changed `state`.
  virtual StoreResult<bool> on_turn_settled(CollaborationStore& store, lab_state::LabState& state,
                                            const lab_state::ChatTurn& turn) = 0;
  // Then the reservation upkeep: `pricing::rehold_reservation` when the turn
  // became accepted, running or completed, and
  // `pricing::reconcile_reservations` when the turn is no longer active.
};

}  // namespace korvelin::collab::store
