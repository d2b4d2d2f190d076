#include "korvelin-collaboration/store/chat_turns.hpp"

#include <limits>
#include <utility>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/store/reground.hpp"

namespace korvelin::collab::store {

namespace {

// The document as stored, read inside the caller's transaction.
StoreResult<lab_state::LabState> read_state_in(CollaborationStore& store) {
  KV_TRY(const std::string text, read_state_text(store));
  return lab_state::LabState::from_json(text);
}

// Raises the version by one and stores the document, as a command would.
StoreResult<void> write_state_in(CollaborationStore& store, lab_state::LabState& state) {
  KV_TRY_VOID(state.advance_version());
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json())));
  return {};
}

StoreResult<std::optional<lab_state::ChatMessage>> read_message_record(CollaborationStore& store, std::string_view id) {
  KV_TRY(const std::optional<std::string> text,
         mapped(store.connection.query_optional<std::string>("SELECT record FROM messages WHERE id=?1", id)));
  if (!text) return std::optional<lab_state::ChatMessage>{};
  KV_TRY(lab_state::ChatMessage message, decode_stored<lab_state::ChatMessage>(*text));
  return std::optional(std::move(message));
}

StoreResult<std::string> turn_text(const lab_state::ChatTurn& turn) {
  auto text = json::try_to_text(turn);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  return std::move(*text);
}

StoreResult<void> check_admission(const lab_state::LabState& state) {
  if (state.control == lab_state::ControlState::Paused) return std::unexpected(ErrorKind::InvalidTransition);
  const lab_state::ModelAuthorization& authorization = state.authorization;
  if (!authorization.native_config || !authorization.model_calls) {
    return std::unexpected(ErrorKind::AuthorizationRequired);
  }
  if (authorization.max_turns != 0 && authorization.used_turns >= authorization.max_turns) {
    return std::unexpected(ErrorKind::BudgetExhausted);
  }
  return {};
}

// A coordinator turn carries the handoffs waiting for its instance.
void bind_pending_handoffs(lab_state::LabState& state, const lab_state::ChatTurn& turn) {
  for (handoff::HandoffContext& handoff : state.handoffs) {
    if (handoff.status == handoff::HandoffStatus::Pending && !handoff.turn_id &&
        handoff.to_instance_id == turn.instance_id) {
      handoff.turn_id = turn.id;
    }
  }
}

// Takes each listed message out of the queue into the turn.
StoreResult<void> take_messages(CollaborationStore& store, const lab_state::ChatTurn& turn) {
  for (const std::string& id : turn.messages) {
    KV_TRY(std::optional<lab_state::ChatMessage> message, read_message_record(store, id));
    if (!message) return std::unexpected(ErrorKind::NotFound);
    if (message->delivery != lab_state::MessageDelivery::queued || message->recipient != turn.instance_id) {
      return std::unexpected(ErrorKind::InvalidTransition);
    }
    message->delivery = lab_state::MessageDelivery::writing;
    message->turn_id = turn.id;
    KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
    KV_TRY_VOID(mapped(store.connection.execute("UPDATE messages SET delivery='writing',rev=?1,record=?2 WHERE id=?3",
                                                rev, json::to_text(*message), id)));
  }
  return {};
}

}  // namespace

StoreResult<void> start_turn(CollaborationStore& store, TurnServices& services, const lab_state::ChatTurn& turn,
                             std::optional<collab::summary::SummaryReport> summary_report,
                             const std::optional<lab_state::AttemptObservation>& observation) {
  if (turn.state != lab_state::ChatTurnState::writing ||
      (turn.messages.empty() && turn.role != lab_state::MessageRole::side_question)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY(const std::string record, turn_text(turn));

  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(const bool session_busy,
         mapped(store.connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM turns WHERE session=?1 AND active=1)",
                                                 turn.session_id)));
  if (session_busy) return std::unexpected(ErrorKind::InvalidTransition);

  KV_TRY(lab_state::LabState state, read_state_in(store));
  if (state.pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  if (summary_report && (!turn.summary_only || summary_report->turn_id != turn.id)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY_VOID(check_admission(state));

  KV_TRY(const TurnPrice price, services.prepare_turn_reservation(store, state, turn, observation));
  std::uint32_t& used_turns = state.authorization.used_turns;
  KV_TRY_VOID(services.check_turn_start(store, state.authorization, used_turns, price.amount));
  if (used_turns < std::numeric_limits<std::uint32_t>::max()) ++used_turns;

  const bool coordinator = turn.role == lab_state::MessageRole::coordinator;
  if (coordinator) KV_TRY_VOID(services.on_turn_start(store, state, turn));
  KV_TRY_VOID(carry_pending(state, turn));
  if (summary_report) state.summary_reports.insert_or_assign(turn.id, std::move(*summary_report));
  if (coordinator) bind_pending_handoffs(state, turn);
  KV_TRY_VOID(write_state_in(store, state));

  KV_TRY(const std::int64_t order, next_feed_counter(store, kOrderCounter));
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  KV_TRY_VOID(mapped(store.connection.execute(
      "INSERT INTO turns(id,session,active,record,rev,ord,role,task,run) VALUES(?1,?2,1,?3,?4,?5,?6,?7,?8)", turn.id,
      turn.session_id, record, rev, order, json::word(turn.role), turn.task_id, turn.run_id)));
  if (price.reservation) KV_TRY_VOID(services.insert_reservation(store, turn.id, *price.reservation));

  KV_TRY_VOID(take_messages(store, turn));
  return sql_commit(transaction);
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

using store::ErrorKind;
using store::StoreResult;

namespace {

bool is_delivering(lab_state::ChatTurnState state) {
  return state == lab_state::ChatTurnState::accepted || state == lab_state::ChatTurnState::running ||
         state == lab_state::ChatTurnState::completed;
}

// The state a request leads to from `current`.
StoreResult<lab_state::ChatTurnState> next_state(lab_state::ChatTurnState current, lab_state::ChatTurnState requested) {
  if (is_terminal(current)) {
    if (is_terminal(requested) && requested != current) return std::unexpected(ErrorKind::InvalidTransition);
    return current;
  }
  if (current == lab_state::ChatTurnState::running && requested == lab_state::ChatTurnState::accepted) return current;
  return requested;
}

StoreResult<void> write_turn_row(store::CollaborationStore& store, const lab_state::ChatTurn& turn,
                                 const support::Clock& clock) {
  const std::optional<std::uint64_t> now_ms = clock.now_ms_opt();
  KV_TRY(const std::string text, store::turn_text(turn));
  KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
  const bool active = is_active(turn.state);
  KV_TRY_VOID(store::mapped(store.connection.execute(
      "UPDATE turns SET active=?1,record=?2,rev=?3,started_ms=CASE WHEN ?4 THEN coalesce(started_ms,?6) ELSE "
      "started_ms END,ended_ms=CASE WHEN ?5 THEN coalesce(ended_ms,?6) ELSE ended_ms END WHERE id=?7",
      active, text, rev, turn.state == lab_state::ChatTurnState::running, !active, now_ms, turn.id)));
  return {};
}

// Moves the turn's own messages (and unbound ones already out of the queue)
// to the delivery of its new state.
StoreResult<void> move_messages(store::CollaborationStore& store, const lab_state::ChatTurn& turn) {
  for (const std::string& id : turn.messages) {
    KV_TRY(const std::optional<std::string> text, store::mapped(store.connection.query_optional<std::string>(
                                                      "SELECT record FROM messages WHERE id=?1", id)));
    // The turn took each of its messages when it started; one gone missing
    // is a damaged database, not a caller's mistake.
    if (!text) return std::unexpected(ErrorKind::Storage);
    KV_TRY(lab_state::ChatMessage message, store::decode_stored<lab_state::ChatMessage>(*text));
    if (message.turn_id ? *message.turn_id != turn.id : message.delivery == lab_state::MessageDelivery::queued)
      continue;
    const lab_state::MessageDelivery target = message_delivery_for(turn.state, message.delivery);
    if (message.delivery == target) continue;
    message.delivery = target;
    KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
    KV_TRY_VOID(store::mapped(store.connection.execute("UPDATE messages SET delivery=?1,rev=?2,record=?3 WHERE id=?4",
                                                       store::delivery_text(target), rev, json::to_text(message), id)));
  }
  return {};
}

// Handoffs carried by the turn are delivered once it is accepted or running,
// processed once it completed.
bool advance_handoffs(lab_state::LabState& state, const lab_state::ChatTurn& turn) {
  const handoff::HandoffStatus status = turn.state == lab_state::ChatTurnState::completed
                                            ? handoff::HandoffStatus::Processed
                                            : handoff::HandoffStatus::Delivered;
  bool changed = false;
  for (handoff::HandoffContext& handoff : state.handoffs) {
    if (handoff.turn_id == turn.id && handoff.status != handoff::HandoffStatus::Processed && handoff.status != status) {
      handoff.status = status;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool is_terminal(lab_state::ChatTurnState state) {
  return state == lab_state::ChatTurnState::completed || state == lab_state::ChatTurnState::interrupted ||
         state == lab_state::ChatTurnState::failed || state == lab_state::ChatTurnState::abandoned;
}

bool is_active(lab_state::ChatTurnState state) { return !is_terminal(state); }

lab_state::MessageDelivery message_delivery_for(lab_state::ChatTurnState state, lab_state::MessageDelivery current) {
  switch (state) {
    case lab_state::ChatTurnState::planned:
      return lab_state::MessageDelivery::queued;
    case lab_state::ChatTurnState::writing:
      return lab_state::MessageDelivery::writing;
    case lab_state::ChatTurnState::accepted:
    case lab_state::ChatTurnState::running:
      return lab_state::MessageDelivery::accepted;
    case lab_state::ChatTurnState::completed:
      return lab_state::MessageDelivery::processed;
    case lab_state::ChatTurnState::interrupted:
    case lab_state::ChatTurnState::failed:
      // The agent had the message already: it was handled, not lost.
      return current == lab_state::MessageDelivery::accepted || current == lab_state::MessageDelivery::processed
                 ? lab_state::MessageDelivery::processed
                 : lab_state::MessageDelivery::failed;
    case lab_state::ChatTurnState::reconcile:
    case lab_state::ChatTurnState::abandoned:
      return lab_state::MessageDelivery::reconcile;
  }
  return current;
}

StoreResult<void> update_turn(store::CollaborationStore& store, store::TurnServices& services, std::string_view turn_id,
                              lab_state::ChatTurnState requested, std::optional<std::string> native_turn_id,
                              const support::Clock& clock) {
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const std::optional<std::string> text, store::mapped(store.connection.query_optional<std::string>(
                                                    "SELECT record FROM turns WHERE id=?1", turn_id)));
  if (!text) return std::unexpected(ErrorKind::NotFound);
  KV_TRY(lab_state::ChatTurn turn, store::decode_stored<lab_state::ChatTurn>(*text));
  const lab_state::ChatTurn as_read = turn;

  KV_TRY(turn.state, next_state(turn.state, requested));
  if (native_turn_id) turn.native_turn_id = std::move(*native_turn_id);
  const bool active = is_active(turn.state);
  // A repeated report changes nothing and keeps the row's 'rev'.
  if (turn != as_read) KV_TRY_VOID(write_turn_row(store, turn, clock));

  if (turn.state == lab_state::ChatTurnState::reconcile || !active) {
    KV_TRY_VOID(close_open_activities(store, turn.id, clock));
  }
  KV_TRY_VOID(services.mark_auto_continued(store, turn));
  KV_TRY_VOID(move_messages(store, turn));

  KV_TRY(lab_state::LabState state, store::read_state_in(store));
  KV_TRY(bool changed, services.on_turn_settled(store, state, turn));
  if (is_delivering(turn.state)) {
    changed = confirm_delivery(state, turn) || changed;
    changed = advance_handoffs(state, turn) || changed;
  }
  if (changed) KV_TRY_VOID(store::write_state_in(store, state));

  if (is_delivering(turn.state)) KV_TRY_VOID(services.rehold_reservation(store, turn.id));
  if (!active) KV_TRY_VOID(services.reconcile_reservations(store));
  return store::sql_commit(transaction);
}

}  // namespace korvelin::collab::store
