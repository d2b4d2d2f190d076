#pragma once
// The conversation's chat messages and the delivery queue built on them.
// Each message is one `messages` row stored once under its id: a repeat with
// the same content answers the stored message, a repeat with other content
// is refused. The row's `seq` (from the feed's 'order' counter) is the
// message's place in the conversation; every write takes the next 'rev'.
// The `delivery` and `recipient` columns always agree with the record, since
// the queue reads the columns while turns read the record.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/store/turn_services.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::store {

inline constexpr std::size_t kMaxMessageTextBytes = 1'048'576;
inline constexpr std::uint32_t kMaxMessagePage = 256;
inline constexpr std::int64_t kQueuedUserTextLimit = 16;
inline constexpr std::int64_t kPendingDirectLimit = 512;

// The references stored beside the messages of this database (the
// `message_references` rows). Kinds: CorruptStore (a record that does not
// decode), Busy, Storage.
class StoredMessageReferences final : public MessageServices {
 public:
  StoreResult<bool> lists_references(CollaborationStore& store, std::string_view message_id) override;
};

// The text of a delivery state as the `delivery` column holds it.
std::string_view delivery_text(lab_state::MessageDelivery delivery);

// Stores `message` inside the caller's immediate transaction. A new message
// takes the next 'order' as its sequence and the next 'rev'; its insertion
// time is stored, or NULL when the clock reads before 1970. A queued message
// is refused while a coordinator handoff is pending. When the id is already
// stored with the same content (its delivery and turn aside) and the stored
// message lists no references, `message` becomes the stored one with its
// current delivery and turn, and nothing is written. Kinds: InvalidInput (the
// id; a text over 1 MiB; a record that cannot be written), IdempotencyConflict,
// CoordinatorLocked, CorruptStore, the references' kinds, Busy, Storage. On
// failure the caller rolls back.
StoreResult<void> insert_message(CollaborationStore& store, lab_state::ChatMessage& message,
                                 MessageServices& references,
                                 const support::Clock& clock = support::SystemClock::instance());

// `insert_message` in an immediate transaction of its own; answers the new
// message with its sequence, or the stored one on a replay.
StoreResult<lab_state::ChatMessage> append_message_tx(CollaborationStore& store, lab_state::ChatMessage message,
                                           MessageServices& references,
                                           const support::Clock& clock = support::SystemClock::instance());

// Rewrites a stored message with the caller's fields (with `append`, its text
// is the stored text followed by the caller's); a message not yet stored is
// appended. The stored delivery is kept whatever the caller's copy says (a
// delivery moves only with turns and the delivery paths); `task` and
// `recipient` columns follow the new record. The caller's `author` and
// `turn_id` must equal the stored ones (IdempotencyConflict). Kinds besides:
// InvalidInput (a resulting text over 1 MiB), CorruptStore, Busy, Storage.
StoreResult<void> upsert_message(CollaborationStore& store, lab_state::ChatMessage message, bool append,
                                 MessageServices& references,
                                 const support::Clock& clock = support::SystemClock::instance());

// The message with its sequence. Kinds: NotFound, CorruptStore, Busy, Storage.
StoreResult<lab_state::ChatMessage> read_message(CollaborationStore& store, std::string_view id);
StoreResult<bool> message_exists(CollaborationStore& store, std::string_view id);
// The stored delivery text, or none. InvalidInput for a bad id.
StoreResult<std::optional<std::string>> message_delivery(CollaborationStore& store, std::string_view id);

struct MessagePage {
  std::vector<lab_state::ChatMessage> messages;         // in `seq` order
  std::optional<std::int64_t> next_cursor;  // the last message's sequence when more follow
};
// Messages after `cursor` (0 when none), of `task` when given. InvalidInput
// for a negative cursor or a limit outside 1 to 256.
StoreResult<MessagePage> messages_after(CollaborationStore& store, std::optional<std::int64_t> cursor,
                                        const std::optional<std::string>& task, std::uint32_t limit);

// The queue of a recipient for one target run, or for messages without one
// when `target_run` is none.
StoreResult<bool> has_queued_for_run(CollaborationStore& store, std::string_view recipient,
                                     const std::optional<std::string>& target_run);
StoreResult<std::vector<lab_state::ChatMessage>> queued_for_run(CollaborationStore& store, std::string_view recipient,
                                                     const std::optional<std::string>& target_run,
                                                     std::optional<std::int64_t> cursor, std::uint32_t limit);

struct QueuedRunInputBounds {
  std::int64_t lowest_seq = 0;
  bool has_user_text = false;  // a queued message by the user of kind text
  bool operator==(const QueuedRunInputBounds&) const = default;
};
// None when nothing is queued for the recipient and run (messages without a
// target run never match).
StoreResult<std::optional<QueuedRunInputBounds>> queued_run_input_bounds(CollaborationStore& store,
                                                                         std::string_view recipient,
                                                                         std::string_view target_run);

// Up to 16 queued plain user texts (no task, run, target run or outbox
// source) of the recipient.
StoreResult<std::vector<lab_state::ChatMessage>> queued_user_texts(CollaborationStore& store,
                                                                   std::string_view recipient);
// Up to 512 messages to the recipient without a target run that are neither
// processed nor failed.
StoreResult<std::vector<lab_state::ChatMessage>> pending_direct_messages(CollaborationStore& store,
                                                                         std::string_view recipient);

// The delivery text of the run's newest resources notice, or none.
// InvalidInput when the task or run is empty, blank or holds a control
// character.
StoreResult<std::optional<std::string>> resources_notice_delivery(CollaborationStore& store, std::string_view task,
                                                                  std::string_view run);

// The earliest answer command for the question with this text by this
// answerer (none: the user), or none.
StoreResult<std::optional<std::string>> find_answer_command(CollaborationStore& store, std::string_view question_id,
                                                            std::string_view answer_text,
                                                            const std::optional<std::string>& answerer);
// Whether a send or answer command was recorded whose message is missing.
StoreResult<bool> has_unrecorded_sends(CollaborationStore& store);

}  // namespace korvelin::collab::store
