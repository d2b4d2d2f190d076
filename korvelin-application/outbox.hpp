#pragma once
// Outbound messages: what an applied task command asks of agent sessions
// (start a run, adopt a revision, stop, report a fact), in the form kept in
// the outbox, and the two rules that hold a stored message against the
// task's current state before it is delivered or when it is retired. The
// outbox states and retire reasons belong to the task store's outbox.
#include "korvelin-application/records.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvelin::application {

enum class OutboundKind : std::uint8_t { Execute, AdoptRevision, Stop, Feedback };
inline constexpr std::string_view outbound_kind_words[] = {"Execute", "AdoptRevision", "Stop", "Feedback"};
inline constexpr json::Words outbound_kind_table{"OutboundKind", outbound_kind_words};
constexpr const json::Words& describe(json::of<OutboundKind>) { return outbound_kind_table; }

namespace outbound_recipient {
struct User {
  bool operator==(const User&) const = default;
};
struct Instance {
  std::string id;
  bool operator==(const Instance&) const = default;
};
}  // namespace outbound_recipient

// "User", or {"Instance":"<instance id>"}.
struct OutboundRecipient : std::variant<outbound_recipient::User, outbound_recipient::Instance> {
  using variant::variant;
};
const json::Variant& describe(json::of<OutboundRecipient>);

// Unknown members are skipped when read.
struct OutboundMessage {
  std::string project;
  std::string task;
  std::string run;
  std::uint32_t revision = 0;
  std::string executor;
  OutboundRecipient recipient;
  OutboundRecipient reply_to;  // the run's coordinator, or the user
  OutboundKind kind = OutboundKind::Execute;
  // Execute and AdoptRevision: the revision's four texts, never Fine rules.
  std::optional<domain::Requirements> requirements;
  domain::Command command;  // a copy of the command that caused the message
  bool operator==(const OutboundMessage&) const = default;
};
const json::Record& describe(json::of<OutboundMessage>);

namespace write_receipt {
struct Written {
  std::uint64_t bytes = 0;
  bool operator==(const Written&) const = default;
};
struct NotWritten {
  bool operator==(const NotWritten&) const = default;
};
struct Indeterminate {
  std::uint64_t bytes_confirmed = 0;
  bool operator==(const Indeterminate&) const = default;
};
}  // namespace write_receipt

// What one delivery attempt's write achieved: {"Written":{"bytes":N}},
// "NotWritten" or {"Indeterminate":{"bytes_confirmed":N}}.
struct WriteReceipt : std::variant<write_receipt::Written, write_receipt::NotWritten, write_receipt::Indeterminate> {
  using variant::variant;
};
const json::Variant& describe(json::of<WriteReceipt>);

namespace records {

// One message about a run of the task; CorruptStore when the task holds no
// such run, or (for Execute and AdoptRevision) no such revision.
Result<OutboundMessage> outbound_message_for_run(const domain::task::Task& task, std::string_view run_id,
                                                 std::uint32_t revision, OutboundKind kind,
                                                 const domain::Command& command);

}  // namespace records

namespace outbox {

// The messages an applied command causes, in queueing order; nothing when
// any one cannot be built.
Result<std::vector<OutboundMessage>> command_messages(const domain::task::Task& task, const domain::Command& command);

// Whether an authorization for the message's revision and the run's
// executor names this run (as its target, or as the run dispatched under
// it). A stored run id that is not an identifier is CorruptStore.
Result<bool> authorization_covers_run(const domain::task::Task& task, const OutboundMessage& message,
                                      const domain::task::Run& run);

// Success, CorruptStore (the message does not belong to the task), or
// DeliveryBlocked (the task's state no longer wants it).
Result<void> delivery_check(const domain::task::Task& task, const OutboundMessage& message);

// Why a queued message has become pointless, if it has: the retire reason
// text that the store's outbox keeps ("run_ended", "run_withdrawn" or
// "revision_superseded").
std::optional<std::string_view> retire_reason(const domain::task::Task& task, const OutboundMessage& message);

// Whether a review accepted a submission of this run (kept across a
// reopening: accepted work is never sent again).
bool submission_accepted(const domain::task::Task& task, std::string_view run_id);

}  // namespace outbox
}  // namespace korvelin::application
