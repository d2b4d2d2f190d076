#pragma once
// The outbox rows and their delivery attempts: insertion, the claim with a
// caller's token and lease end, the claim check that every later step makes,
// state changes guarded by attempt and token, retirement, expired leases,
// pages, and the probes of a run's delivery state. The store reads no clock:
// every time is passed in, in milliseconds since 1970.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvelin-application/outbox.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

enum class OutboxState : std::uint8_t { queued, claimed, writing, written, confirmed, reconcile };
enum class OutboxRetireReason : std::uint8_t { mirrored_to_user, run_ended, run_withdrawn, revision_superseded };

std::string_view outbox_state_text(OutboxState state);
// Any other text is CorruptStore.
Result<OutboxState> parse_outbox_state(std::string_view text);
std::string_view retire_reason_text(OutboxRetireReason reason);
Result<OutboxRetireReason> parse_retire_reason(std::string_view text);

struct OutboxEntry {
  OutboundMessage message;
  std::int64_t id = 0;
  std::int64_t attempt = 0;
  OutboxState state = OutboxState::queued;
  bool operator==(const OutboxEntry&) const = default;
};

// The proof of one delivery attempt. It is current while the message's
// attempt is `number` and that attempt row holds exactly this token and
// lease end.
struct DeliveryClaim {
  std::string token;
  std::int64_t message_id = 0;
  std::int64_t number = 0;
  std::int64_t lease_until = 0;
  bool operator==(const DeliveryClaim&) const = default;
};

struct ExpiredLease {
  std::int64_t message_id = 0;
  std::int64_t attempt = 0;
  std::string token;
  std::int64_t lease_until = 0;
  OutboxState state = OutboxState::queued;
  bool operator==(const ExpiredLease&) const = default;
};

struct DeliveredRunMessage {
  std::int64_t id = 0;
  std::int64_t attempt = 0;
  std::string state;
  bool operator==(const DeliveredRunMessage&) const = default;
};

// A new queued message; answers its id.
Result<std::int64_t> insert_outbox_message(WriteTransaction& transaction, std::string_view command_id,
                                           std::string_view task_id, const OutboundMessage& message);
// NotFound for an unknown id; a message that does not decode or a state
// outside the vocabulary is CorruptStore.
Result<OutboxEntry> read_outbox_message(db::Connection& connection, std::int64_t id);

// Claims `entry` (read in the same transaction) with a token no attempt has
// carried: StaleClaim for a used token or a message that is no longer the
// queued, unretired one that was read; InvalidInput when the attempt number
// would pass the signed 64-bit range.
Result<DeliveryClaim> claim_outbox_message(WriteTransaction& transaction, const OutboxEntry& entry,
                                           std::string_view token, std::int64_t lease_until);
// The message, when `claim` is still current (StaleClaim otherwise). Neither
// the lease nor the state is judged here.
Result<OutboxEntry> verify_claim(db::Connection& connection, const DeliveryClaim& claim);
// Moves the message and its current attempt; a stored receipt stays when
// none is given. StaleClaim unless exactly one row of each changed.
Result<void> set_delivery_state(WriteTransaction& transaction, const DeliveryClaim& claim, OutboxState state,
                                std::string_view attempt_state, const std::optional<WriteReceipt>& receipt);
// The receipt stored on the claim's attempt, none before one was recorded;
// one that does not decode is CorruptStore.
Result<std::optional<WriteReceipt>> read_delivery_receipt(db::Connection& connection, const DeliveryClaim& claim);

// Current attempts whose lease ended at or before `now` while claimed or
// being written; no order.
Result<std::vector<ExpiredLease>> expired_leases(db::Connection& connection, std::int64_t now);

// True when a queued, unretired message was retired.
Result<bool> retire_outbox_message(WriteTransaction& transaction, std::int64_t id, OutboxRetireReason reason,
                                   std::int64_t retired_at);
// Retires the run's queued or claimed `Execute` messages.
Result<void> retire_withdrawn_run_messages(WriteTransaction& transaction, std::string_view task_id,
                                           std::string_view run_id, std::int64_t retired_at);
Result<bool> outbox_message_retired(db::Connection& connection, std::int64_t id);
// None when not retired; CorruptStore when only one of reason and time is set.
Result<std::optional<std::pair<OutboxRetireReason, std::int64_t>>> outbox_retirement(db::Connection& connection,
                                                                                    std::int64_t id);

// Queued, unretired messages of one kind ("Execute", "AdoptRevision",
// "Stop", "Feedback"), of one task or of all, after the cursor id.
Result<KeysetPage<OutboxEntry, std::int64_t>> page_queued_outbox(TaskStore& store, std::string_view kind,
                                                                 std::optional<std::string_view> task_id,
                                                                 std::optional<std::int64_t> after,
                                                                 std::uint16_t limit);
// Every message in one state, retired ones included.
Result<KeysetPage<OutboxEntry, std::int64_t>> page_outbox_by_state(TaskStore& store, OutboxState state,
                                                                   std::optional<std::int64_t> after,
                                                                   std::uint16_t limit);

// The run's execution messages whose write happened or may have happened
// and is not confirmed.
Result<std::vector<DeliveredRunMessage>> delivered_run_messages(db::Connection& connection, std::string_view task_id,
                                                                std::string_view run_id);
// SideEffectCheckRequired while anything of the run may still be in flight.
Result<void> check_run_settled(db::Connection& connection, std::string_view task_id, std::string_view run_id);
// True while nothing of the run has reached a session, a turn, a write or
// the inbox.
Result<bool> run_untouched(db::Connection& connection, std::string_view task_id, std::string_view run_id);

}  // namespace korvelin::application::sqlite
