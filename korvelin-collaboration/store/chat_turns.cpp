#include "korvelin-collaboration/store/chat_turns.hpp"

#include <limits>
#include <utility>

#include "korvelin-collaboration/activity_store.hpp"
#include "korvelin-collaboration/lab_state.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/store/reground.hpp"

namespace korvelin::collab::store {

namespace {

// The document as stored, read inside the caller's transaction.
StoreResult<LabState> read_state_in(CollaborationStore& store) {
  KV_TRY(const std::string text, read_state_text(store));
  return LabState::from_json(text);
}

// Raises the version by one and stores the document, as a command would.
StoreResult<void> write_state_in(CollaborationStore& store, LabState& state) {
  KV_TRY_VOID(state.advance_version());
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json())));
  return {};
}

StoreResult<std::optional<ChatMessage>> read_message_record(CollaborationStore& store, std::string_view id) {
  KV_TRY(const std::optional<std::string> text,
         mapped(store.connection.query_optional<std::string>("SELECT record FROM messages WHERE id=?1", id)));
  if (!text) return std::optional<ChatMessage>{};
  KV_TRY(ChatMessage message, decode_stored<ChatMessage>(*text));
  return std::optional(std::move(message));
}

StoreResult<std::string> turn_text(const ChatTurn& turn) {
  auto text = json::try_to_text(turn);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  return std::move(*text);
}

StoreResult<void> check_admission(const LabState& state) {
  if (state.control == ControlState::Paused) return std::unexpected(ErrorKind::InvalidTransition);
  const ModelAuthorization& authorization = state.authorization;
  if (!authorization.native_config || !authorization.model_calls) {
    return std::unexpected(ErrorKind::AuthorizationRequired);
  }
  if (authorization.max_turns != 0 && authorization.used_turns >= authorization.max_turns) {
    return std::unexpected(ErrorKind::BudgetExhausted);
  }
  return {};
}

// A coordinator turn carries the handoffs waiting for its instance.
void bind_pending_handoffs(LabState& state, const ChatTurn& turn) {
  for (HandoffContext& handoff : state.handoffs) {
    if (handoff.status == HandoffStatus::Pending && !handoff.turn_id && handoff.to_instance_id == turn.instance_id) {
      handoff.turn_id = turn.id;
    }
  }
}

// Takes each listed message out of the queue into the turn.
StoreResult<void> take_messages(CollaborationStore& store, const ChatTurn& turn) {
  for (const std::string& id : turn.messages) {
    KV_TRY(std::optional<ChatMessage> message, read_message_record(store, id));
    if (!message) return std::unexpected(ErrorKind::NotFound);
    if (message->delivery != MessageDelivery::queued || message->recipient != turn.instance_id) {
      return std::unexpected(ErrorKind::InvalidTransition);
    }
    message->delivery = MessageDelivery::writing;
    message->turn_id = turn.id;
    KV_TRY(const std::int64_t rev, activity_store::next_feed_counter(store, activity_store::kRevCounter));
    KV_TRY_VOID(mapped(store.connection.execute("UPDATE messages SET delivery='writing',rev=?1,record=?2 WHERE id=?3",
                                                rev, json::to_text(*message), id)));
  }
  return {};
}

}  // namespace

StoreResult<void> start_turn(CollaborationStore& store, TurnServices& services, const ChatTurn& turn,
                             std::optional<SummaryReport> summary_report,
                             const std::optional<AttemptObservation>& observation) {
  if (turn.state != ChatTurnState::writing || (turn.messages.empty() && turn.role != MessageRole::side_question)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY(const std::string record, turn_text(turn));

  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY(const bool session_busy,
         mapped(store.connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM turns WHERE session=?1 AND active=1)",
                                                 turn.session_id)));
  if (session_busy) return std::unexpected(ErrorKind::InvalidTransition);

  KV_TRY(LabState state, read_state_in(store));
  if (state.pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  if (summary_report && (!turn.summary_only || summary_report->turn_id != turn.id)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  KV_TRY_VOID(check_admission(state));

  KV_TRY(const TurnPrice price, services.prepare_turn_reservation(store, state, turn, observation));
  std::uint32_t& used_turns = state.authorization.used_turns;
  KV_TRY_VOID(services.check_turn_start(store, state.authorization, used_turns, price.amount));
  if (used_turns < std::numeric_limits<std::uint32_t>::max()) ++used_turns;

  const bool coordinator = turn.role == MessageRole::coordinator;
  if (coordinator) KV_TRY_VOID(services.on_turn_start(store, state, turn));
  KV_TRY_VOID(reground::carry_pending(state, turn));
  if (summary_report) state.summary_reports.insert_or_assign(turn.id, std::move(*summary_report));
  if (coordinator) bind_pending_handoffs(state, turn);
  KV_TRY_VOID(write_state_in(store, state));

  KV_TRY(const std::int64_t order, activity_store::next_feed_counter(store, activity_store::kOrderCounter));
  KV_TRY(const std::int64_t rev, activity_store::next_feed_counter(store, activity_store::kRevCounter));
  KV_TRY_VOID(mapped(store.connection.execute(
      "INSERT INTO turns(id,session,active,record,rev,ord,role,task,run) VALUES(?1,?2,1,?3,?4,?5,?6,?7,?8)", turn.id,
      turn.session_id, record, rev, order, json::word(turn.role), turn.task_id, turn.run_id)));
  if (price.reservation) KV_TRY_VOID(services.insert_reservation(store, turn.id, *price.reservation));

  KV_TRY_VOID(take_messages(store, turn));
  return sql_commit(transaction);
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::model {

using store::ErrorKind;
using store::StoreResult;

namespace {

bool is_delivering(ChatTurnState state) {
  return state == ChatTurnState::accepted || state == ChatTurnState::running || state == ChatTurnState::completed;
}

// The state a request leads to from `current`.
StoreResult<ChatTurnState> next_state(ChatTurnState current, ChatTurnState requested) {
  if (is_terminal(current)) {
    if (is_terminal(requested) && requested != current) return std::unexpected(ErrorKind::InvalidTransition);
    return current;
  }
  if (current == ChatTurnState::running && requested == ChatTurnState::accepted) return current;
  return requested;
}

StoreResult<void> write_turn_row(store::CollaborationStore& store, const ChatTurn& turn, const support::Clock& clock) {
  const std::optional<std::uint64_t> now_ms = clock.now_ms_opt();
  KV_TRY(const std::string text, store::turn_text(turn));
  KV_TRY(const std::int64_t rev, activity_store::next_feed_counter(store, activity_store::kRevCounter));
  const bool active = is_active(turn.state);
  KV_TRY_VOID(store::mapped(store.connection.execute(
      "UPDATE turns SET active=?1,record=?2,rev=?3,started_ms=CASE WHEN ?4 THEN coalesce(started_ms,?6) ELSE "
      "started_ms END,ended_ms=CASE WHEN ?5 THEN coalesce(ended_ms,?6) ELSE ended_ms END WHERE id=?7",
      active, text, rev, turn.state == ChatTurnState::running, !active, now_ms, turn.id)));
  return {};
}

// Moves the turn's own messages (and unbound ones already out of the queue)
// to the delivery of its new state.
StoreResult<void> move_messages(store::CollaborationStore& store, const ChatTurn& turn) {
  for (const std::string& id : turn.messages) {
    KV_TRY(const std::optional<std::string> text, store::mapped(store.connection.query_optional<std::string>(
                                                      "SELECT record FROM messages WHERE id=?1", id)));
    // The turn took each of its messages when it started; one gone missing
    // is a damaged database, not a caller's mistake.
    if (!text) return std::unexpected(ErrorKind::Storage);
    KV_TRY(ChatMessage message, store::decode_stored<ChatMessage>(*text));
    if (message.turn_id ? *message.turn_id != turn.id : message.delivery == MessageDelivery::queued) continue;
    const MessageDelivery target = message_delivery_for(turn.state, message.delivery);
    if (message.delivery == target) continue;
    message.delivery = target;
    KV_TRY(const std::int64_t rev, activity_store::next_feed_counter(store, activity_store::kRevCounter));
    KV_TRY_VOID(store::mapped(store.connection.execute("UPDATE messages SET delivery=?1,rev=?2,record=?3 WHERE id=?4",
                                                       store::delivery_text(target), rev, json::to_text(message), id)));
  }
  return {};
}

// Handoffs carried by the turn are delivered once it is accepted or running,
// processed once it completed.
bool advance_handoffs(LabState& state, const ChatTurn& turn) {
  const HandoffStatus status =
      turn.state == ChatTurnState::completed ? HandoffStatus::Processed : HandoffStatus::Delivered;
  bool changed = false;
  for (HandoffContext& handoff : state.handoffs) {
    if (handoff.turn_id == turn.id && handoff.status != HandoffStatus::Processed && handoff.status != status) {
      handoff.status = status;
      changed = true;
    }
  }
  return changed;
}

}  // namespace

bool is_terminal(ChatTurnState state) {
  return state == ChatTurnState::completed || state == ChatTurnState::interrupted || state == ChatTurnState::failed ||
         state == ChatTurnState::abandoned;
}

bool is_active(ChatTurnState state) { return !is_terminal(state); }

MessageDelivery message_delivery_for(ChatTurnState state, MessageDelivery current) {
  switch (state) {
    case ChatTurnState::planned:
      return MessageDelivery::queued;
    case ChatTurnState::writing:
      return MessageDelivery::writing;
    case ChatTurnState::accepted:
    case ChatTurnState::running:
      return MessageDelivery::accepted;
    case ChatTurnState::completed:
      return MessageDelivery::processed;
    case ChatTurnState::interrupted:
    case ChatTurnState::failed:
      // The agent had the message already: it was handled, not lost.
      return current == MessageDelivery::accepted || current == MessageDelivery::processed ? MessageDelivery::processed
                                                                                           : MessageDelivery::failed;
    case ChatTurnState::reconcile:
    case ChatTurnState::abandoned:
      return MessageDelivery::reconcile;
  }
  return current;
}

StoreResult<void> update_turn(store::CollaborationStore& store, store::TurnServices& services, std::string_view turn_id,
                              ChatTurnState requested, std::optional<std::string> native_turn_id,
                              const support::Clock& clock) {
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const std::optional<std::string> text, store::mapped(store.connection.query_optional<std::string>(
                                                    "SELECT record FROM turns WHERE id=?1", turn_id)));
  if (!text) return std::unexpected(ErrorKind::NotFound);
  KV_TRY(ChatTurn turn, store::decode_stored<ChatTurn>(*text));
  const ChatTurn as_read = turn;

  KV_TRY(turn.state, next_state(turn.state, requested));
  if (native_turn_id) turn.native_turn_id = std::move(*native_turn_id);
  const bool active = is_active(turn.state);
  // A repeated report changes nothing and keeps the row's 'rev'.
  if (turn != as_read) KV_TRY_VOID(write_turn_row(store, turn, clock));

  if (turn.state == ChatTurnState::reconcile || !active) {
    KV_TRY_VOID(activity_store::close_open_activities(store, turn.id, clock));
  }
  KV_TRY_VOID(services.mark_auto_continued(store, turn));
  KV_TRY_VOID(move_messages(store, turn));

  KV_TRY(LabState state, store::read_state_in(store));
  KV_TRY(bool changed, services.on_turn_settled(store, state, turn));
  if (is_delivering(turn.state)) {
    changed = reground::confirm_delivery(state, turn) || changed;
    changed = advance_handoffs(state, turn) || changed;
  }
  if (changed) KV_TRY_VOID(store::write_state_in(store, state));

  if (is_delivering(turn.state)) KV_TRY_VOID(services.rehold_reservation(store, turn.id));
  if (!active) KV_TRY_VOID(services.reconcile_reservations(store));
  return store::sql_commit(transaction);
}

}  // namespace korvelin::collab::model
