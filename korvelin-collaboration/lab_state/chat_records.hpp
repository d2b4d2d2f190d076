#pragma once
// Conversation messages and agent turns as the collaboration store keeps
// them (the `record` of `messages` and `turns` rows), with the roles, kinds,
// delivery states and turn states they carry. The store's SQL reads several
// members straight from these texts, so names and spellings are fixed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// Who wrote a message or acted in a turn or activity.
enum class MessageRole : std::uint8_t { user, coordinator, executor, lab, side_question };
inline constexpr std::string_view message_role_words[] = {"user", "coordinator", "executor", "lab", "side_question"};
inline constexpr json::Words message_role_table{"MessageRole", message_role_words};
constexpr const json::Words& describe(json::of<MessageRole>) { return message_role_table; }

enum class ChatMessageKind : std::uint8_t { text, question, submission, status, tool };
inline constexpr std::string_view chat_message_kind_words[] = {"text", "question", "submission", "status", "tool"};
inline constexpr json::Words chat_message_kind_table{"ChatMessageKind", chat_message_kind_words};
constexpr const json::Words& describe(json::of<ChatMessageKind>) { return chat_message_kind_table; }

// How far a message's delivery to an agent session has come.
enum class MessageDelivery : std::uint8_t { queued, writing, accepted, processed, reconcile, failed };
inline constexpr std::string_view message_delivery_words[] = {"queued",    "writing",   "accepted",
                                                              "processed", "reconcile", "failed"};
inline constexpr json::Words message_delivery_table{"MessageDelivery", message_delivery_words};
constexpr const json::Words& describe(json::of<MessageDelivery>) { return message_delivery_table; }

enum class ChatTurnState : std::uint8_t {
  planned,
  writing,
  accepted,
  running,
  completed,
  interrupted,
  failed,
  reconcile,
  abandoned,
};
inline constexpr std::string_view chat_turn_state_words[] = {"planned",   "writing",     "accepted",
                                                             "running",   "completed",   "interrupted",
                                                             "failed",    "reconcile",   "abandoned"};
inline constexpr json::Words chat_turn_state_table{"ChatTurnState", chat_turn_state_words};
constexpr const json::Words& describe(json::of<ChatTurnState>) { return chat_turn_state_table; }

struct ChatMessage {
  std::string id;
  std::uint64_t sequence = 0;  // the store's `seq` column is the authority
  MessageRole author = MessageRole::user;
  std::optional<std::string> instance_id;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  ChatMessageKind kind = ChatMessageKind::text;
  std::string text;
  MessageDelivery delivery = MessageDelivery::queued;
  std::optional<std::string> turn_id;
  std::optional<std::string> recipient;
  std::optional<std::uint64_t> source_outbox;  // the task outbox message it came from
  std::optional<std::string> target_run;
  bool operator==(const ChatMessage&) const = default;
};
const json::Record& describe(json::of<ChatMessage>);

// The last reading of a session's context window. Present with three nones
// is still a reading (three nulls); only a turn without one leaves it out.
struct ContextReading {
  std::optional<std::uint64_t> used_tokens;
  std::optional<std::uint64_t> window_tokens;
  std::optional<std::uint64_t> observed_at_ms;  // none when the clock read before 1970
  bool operator==(const ContextReading&) const = default;
};
const json::Record& describe(json::of<ContextReading>);

struct ChatTurn {
  std::string id;
  std::string instance_id;
  std::string session_id;
  std::string attempt_id;
  MessageRole role = MessageRole::user;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> revision;
  std::vector<std::string> messages;     // always written, also when empty
  std::vector<std::string> redelivered;  // left out when empty
  std::optional<std::string> continuation_of;
  std::optional<std::string> auto_continued_by;
  ChatTurnState state = ChatTurnState::planned;
  std::optional<std::string> native_turn_id;
  bool summary_only = false;  // summary-only turns are passed over when looking for the latest coordinator turn
  std::optional<std::uint64_t> last_activity_at_ms;
  std::optional<ContextReading> context;  // left out when none
  bool operator==(const ChatTurn&) const = default;
};
const json::Record& describe(json::of<ChatTurn>);

// Why a turn failed: the `record` of a `turn_errors` row, and the `error`
// of a session start-up failure. Category and source are free text here.
struct TurnError {
  std::string code;
  std::string category;
  std::string source;
  std::optional<std::string> message;
  bool truncated = false;  // `message` was cut short
  bool operator==(const TurnError&) const = default;
};
const json::Record& describe(json::of<TurnError>);

}  // namespace korvelin::collab::lab_state
