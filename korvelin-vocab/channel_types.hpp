#pragma once
// What a live agent channel tells the engine: `ChannelEvent`, one of 37 kinds
// in a fixed declaration order (a kind's ordinal is its position), and the
// records the events carry. Every event owns its texts, lists and JSON values
// except failure codes, which are fixed texts held by reference; events are
// moved from the driver that creates them through the channel's queues to
// the engine, never shared. Where an event names a turn, the turn id is the
// Lab's input id of the turn, not the agent's own turn id.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/channel_question.hpp"
#include "korvelin-vocab/channel_skills.hpp"
#include "korvelin-vocab/quota.hpp"

namespace korvelin::vocab::channel_types {

// A fixed text of the native failure vocabulary ("native_…", "acp_…",
// "codex_…", "claude_…", "pi_…"), kept as the literal itself, never as a
// formatted copy.
using FailureCode = std::string_view;

// ------------------------------------------------------------ turn errors

// The stored names are those of `category_name`. `unclassified` only occurs
// on input (no category known yet); a view never carries it.
enum class TurnErrorCategory : std::uint8_t {
  auth_required,
  model_unavailable,
  quota_exceeded,
  rate_limited,
  upstream_transient,
  other,
  unclassified,
};
// "auth_required" … "other"; `unclassified` is stored as "other".
std::string_view category_name(TurnErrorCategory category);

// Where a turn error's detail came from.
enum class TurnErrorSource : std::uint8_t { native, standard_error, local, none };
// "native", "stderr", "local", "none".
std::string_view source_name(TurnErrorSource source);

// A classified failure, safe to store and show: the detail is cleaned and
// redacted, at most 16,384 bytes.
struct TurnErrorView {
  std::optional<std::string> detail;
  FailureCode code;
  bool truncated = false;  // the detail was cut to fit
  TurnErrorSource source = TurnErrorSource::none;
  TurnErrorCategory category = TurnErrorCategory::other;
  bool operator==(const TurnErrorView&) const = default;
};

// ------------------------------------------------------------ carried records

// The current turn as steering sees it; compared byte for byte.
struct TurnIdentity {
  std::string input_id;
  std::string native_session_id;
  std::string native_turn_id;
  bool operator==(const TurnIdentity&) const = default;
};

enum class TurnPlanStatus : std::uint8_t { pending, in_progress, completed };

struct TurnPlanEntry {
  std::string text;
  TurnPlanStatus status = TurnPlanStatus::pending;
  bool operator==(const TurnPlanEntry&) const = default;
};

// One command of an agent, as a driver reports it and as the menu shows it.
struct NativeCommandEntry {
  std::string name;         // without the leading "/"
  std::string description;  // one line, possibly empty
  std::string kind;         // "skill" or "command" in the menu; as reported otherwise
  std::optional<std::string> argument_hint;
  bool operator==(const NativeCommandEntry&) const = default;
};

// How a managed process was last seen: `tag` 2 means not seen to exit.
struct ExitObservation {
  static constexpr std::uint32_t not_exited = 2;
  std::uint32_t tag = not_exited;
  std::uint32_t code = 0;
  bool success = false;  // exited with code 0
  bool exited() const { return tag != not_exited; }
  bool operator==(const ExitObservation&) const = default;
};

// A background task's state, as the Claude agent reports it and as the run's
// tool evidence stores it.
enum class NativeBackgroundTaskStatus : std::uint8_t { running, completed, failed, stopped, unknown };
inline constexpr std::string_view native_background_task_status_words[] = {"running", "completed", "failed",
                                                                           "stopped", "unknown"};
inline constexpr json::Words native_background_task_status_table{"NativeBackgroundTaskStatus",
                                                                 native_background_task_status_words};
constexpr const json::Words& describe(json::of<NativeBackgroundTaskStatus>) {
  return native_background_task_status_table;
}

// One background-task message of a Claude agent. Identifiers are 1 to 256
// bytes of ASCII letters, digits, "-", ".", ":" and "_".
struct ClaudeTaskEvent {
  std::string task_id;
  std::optional<std::string> task_type;
  std::optional<std::string> tool_use_id;
  bool started_now = false;  // "task_started", and the task counts as running
  NativeBackgroundTaskStatus state = NativeBackgroundTaskStatus::unknown;
  bool operator==(const ClaudeTaskEvent&) const = default;
};

// ------------------------------------------------------------ the events

enum class ChannelEventKind : std::uint8_t {
  SessionReady,
  NativeSessionBound,
  McpServerStatus,
  SkillsObserved,
  BackgroundTask,
  QuotaSnapshot,
  WriteOutcome,
  SteeringWritten,
  SteeringAccepted,
  SteeringRejected,
  InputAccepted,
  TurnStarted,
  TurnItem,
  ReasoningItem,
  TurnPlan,
  UsageReported,
  ContextReported,
  CompactionCompleted,
  CompactionFailed,
  ToolCall,
  ToolOutput,
  PermissionRequested,
  PermissionResolved,
  QuestionAsked,
  QuestionResolved,
  QuestionUnsupported,
  QuestionCancelUnconfirmed,
  SummaryResult,
  TurnFailed,
  TurnEnded,
  ProcessExited,
  StartupFailed,
  Failure,
  RawNative,
  LiveSettingRejected,
  ObservedSettings,
  NativeCommands,
};
inline constexpr std::size_t channel_event_kind_count = 37;

// The result of a tracked stdin write.
enum class WriteResult : std::uint8_t { written, not_written, failed_part_way };

// How a turn ended: completed; failed (its input never fully reached the
// agent, or the agent reported a failure); interrupted after its input was
// delivered at least in part.
enum class TurnVerdict : std::uint8_t { completed, failed, interrupted };

namespace channel_event {

#define KORVELIN_EVENT_KIND(name) static constexpr ChannelEventKind kind = ChannelEventKind::name

// The handshake is done and the agent's session id known: the session takes
// input.
struct SessionReady {
  KORVELIN_EVENT_KIND(SessionReady);
  bool operator==(const SessionReady&) const = default;
};

struct NativeSessionBound {
  KORVELIN_EVENT_KIND(NativeSessionBound);
  std::string native_session_id;
  bool resumed = false;  // the channel was opened to resume a stored session
  bool operator==(const NativeSessionBound&) const = default;
};

// One MCP server's start-up status; the byte's meaning is the driver's.
struct McpServerStatus {
  KORVELIN_EVENT_KIND(McpServerStatus);
  std::string native_session_id;
  std::string server_name;
  std::uint8_t status = 0;
  bool operator==(const McpServerStatus&) const = default;
};

struct SkillsObserved {
  KORVELIN_EVENT_KIND(SkillsObserved);
  std::string native_session_id;
  channel_skills::NativeSkillsReport report;
  bool operator==(const SkillsObserved&) const = default;
};

// No task when the message's task id was not acceptable.
struct BackgroundTask {
  KORVELIN_EVENT_KIND(BackgroundTask);
  std::string native_session_id;
  std::optional<ClaudeTaskEvent> task;
  bool withheld = false;             // a text was removed because it held a secret
  bool tracking_incomplete = false;  // the session may not know every task
  bool operator==(const BackgroundTask&) const = default;
};

struct QuotaSnapshot {
  KORVELIN_EVENT_KIND(QuotaSnapshot);
  quota::NativeQuotaReport quota;
  std::string native_session_id;
  bool operator==(const QuotaSnapshot&) const = default;
};

// Settles an action whose delivery was in doubt. No input id for control
// frames.
struct WriteOutcome {
  KORVELIN_EVENT_KIND(WriteOutcome);
  std::optional<std::string> input_id;
  WriteResult outcome = WriteResult::written;
  std::uint8_t error_class = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t frame_sequence = 0;
  bool operator==(const WriteOutcome&) const = default;
};

// The write result of a text written into a running turn.
struct SteeringWritten {
  KORVELIN_EVENT_KIND(SteeringWritten);
  std::string input_id;
  TurnIdentity turn;
  WriteResult outcome = WriteResult::written;
  std::uint8_t error_class = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t frame_sequence = 0;
  bool operator==(const SteeringWritten&) const = default;
};

struct SteeringAccepted {
  KORVELIN_EVENT_KIND(SteeringAccepted);
  std::string input_id;
  TurnIdentity turn;
  bool operator==(const SteeringAccepted&) const = default;
};

struct SteeringRejected {
  KORVELIN_EVENT_KIND(SteeringRejected);
  std::string input_id;
  TurnIdentity turn;
  std::int64_t error_code = 0;
  bool operator==(const SteeringRejected&) const = default;
};

// The agent took the turn's input.
struct InputAccepted {
  KORVELIN_EVENT_KIND(InputAccepted);
  std::string turn_id;
  std::optional<std::string> native_turn_id;
  bool operator==(const InputAccepted&) const = default;
};

struct TurnStarted {
  KORVELIN_EVENT_KIND(TurnStarted);
  std::string turn_id;
  std::optional<std::string> native_turn_id;
  bool operator==(const TurnStarted&) const = default;
};

// The kind byte's meaning is the driver's; among others it tells a delta that
// extends the item's text from a complete text that replaces it.
struct TurnItem {
  KORVELIN_EVENT_KIND(TurnItem);
  std::string turn_id;
  std::string item_id;
  std::string text;
  std::uint8_t item_kind = 0;
  bool operator==(const TurnItem&) const = default;
};

struct ReasoningItem {
  KORVELIN_EVENT_KIND(ReasoningItem);
  std::string turn_id;
  std::string item_id;
  std::string text;
  bool append = false;
  bool complete = false;
  bool operator==(const ReasoningItem&) const = default;
};

struct TurnPlan {
  KORVELIN_EVENT_KIND(TurnPlan);
  std::string turn_id;
  std::vector<TurnPlanEntry> entries;
  bool operator==(const TurnPlan&) const = default;
};

struct UsageReported {
  KORVELIN_EVENT_KIND(UsageReported);
  std::string turn_id;
  json::Value usage;
  bool operator==(const UsageReported&) const = default;
};

struct ContextReported {
  KORVELIN_EVENT_KIND(ContextReported);
  std::optional<std::uint64_t> used_tokens;
  std::optional<std::uint64_t> window_tokens;
  std::optional<std::string> turn_id;
  bool operator==(const ContextReported&) const = default;
};

// The pending compaction succeeded.
struct CompactionCompleted {
  KORVELIN_EVENT_KIND(CompactionCompleted);
  std::optional<std::string> text;
  bool operator==(const CompactionCompleted&) const = default;
};

// The pending compaction failed; the context is kept.
struct CompactionFailed {
  KORVELIN_EVENT_KIND(CompactionFailed);
  std::string text;
  bool operator==(const CompactionFailed&) const = default;
};

// A tool activity began (`completed` false) or ended.
struct ToolCall {
  KORVELIN_EVENT_KIND(ToolCall);
  std::optional<std::uint64_t> duration_ms;
  std::string turn_id;
  std::string call_id;
  std::string name;  // the item type or the tool name
  json::Value details;
  bool completed = false;
  bool operator==(const ToolCall&) const = default;
};

// Output text of a tool activity: a delta that extends what came before, or
// the whole output so far.
struct ToolOutput {
  KORVELIN_EVENT_KIND(ToolOutput);
  std::string turn_id;
  std::string call_id;
  std::string name;  // the item type or the tool name
  std::string text;
  bool delta = false;
  bool operator==(const ToolOutput&) const = default;
};

// `request` holds the native request's parameters with its options.
struct PermissionRequested {
  KORVELIN_EVENT_KIND(PermissionRequested);
  std::string turn_id;
  std::string request_id;
  std::string subject;  // such as a tool name
  std::optional<std::string> item_id;
  json::Value request;
  bool operator==(const PermissionRequested&) const = default;
};

// Settles the request keyed by the turn id, ":" and the request id.
struct PermissionResolved {
  KORVELIN_EVENT_KIND(PermissionResolved);
  std::string turn_id;
  std::string request_id;
  bool operator==(const PermissionResolved&) const = default;
};

struct QuestionAsked {
  KORVELIN_EVENT_KIND(QuestionAsked);
  channel_question::ChannelQuestionInput input;
  std::string turn_id;
  std::string question_id;
  std::string text;
  bool operator==(const QuestionAsked&) const = default;
};

// Settles the question keyed by the turn id, ":question:" and the question id.
struct QuestionResolved {
  KORVELIN_EVENT_KIND(QuestionResolved);
  std::string turn_id;
  std::string question_id;
  bool operator==(const QuestionResolved&) const = default;
};

// The question cannot be shown safely: the turn's process is closed and the
// user is asked to resume.
struct QuestionUnsupported {
  KORVELIN_EVENT_KIND(QuestionUnsupported);
  std::string turn_id;
  std::optional<std::string> detail;
  bool operator==(const QuestionUnsupported&) const = default;
};

// A stop was asked for, but the cancel answer may not have reached the agent.
struct QuestionCancelUnconfirmed {
  KORVELIN_EVENT_KIND(QuestionCancelUnconfirmed);
  std::string question_id;
  bool operator==(const QuestionCancelUnconfirmed&) const = default;
};

struct SummaryResult {
  KORVELIN_EVENT_KIND(SummaryResult);
  std::string turn_id;
  std::optional<std::string> text;
  bool native_failure = false;  // the agent did not report success
  bool operator==(const SummaryResult&) const = default;
};

// Comes before the failed turn's `TurnEnded`.
struct TurnFailed {
  KORVELIN_EVENT_KIND(TurnFailed);
  std::string turn_id;
  TurnErrorView error;
  bool operator==(const TurnFailed&) const = default;
};

struct TurnEnded {
  KORVELIN_EVENT_KIND(TurnEnded);
  std::string turn_id;
  std::optional<json::Value> result;
  TurnVerdict verdict = TurnVerdict::completed;
  bool operator==(const TurnEnded&) const = default;
};

// The process ended; without a terminal state the attempt stays unconfirmed.
struct ProcessExited {
  KORVELIN_EVENT_KIND(ProcessExited);
  ExitObservation exit;
  bool operator==(const ProcessExited&) const = default;
};

struct StartupFailed {
  KORVELIN_EVENT_KIND(StartupFailed);
  std::optional<TurnErrorView> detail;
  FailureCode code;
  bool operator==(const StartupFailed&) const = default;
};

// Shown as the code's user message in a status message.
struct Failure {
  KORVELIN_EVENT_KIND(Failure);
  FailureCode code;
  bool operator==(const Failure&) const = default;
};

// A frame passed on unparsed.
struct RawNative {
  KORVELIN_EVENT_KIND(RawNative);
  json::Value value;
  bool operator==(const RawNative&) const = default;
};

// The settings take effect only after a restart.
struct LiveSettingRejected {
  KORVELIN_EVENT_KIND(LiveSettingRejected);
  std::vector<std::string> setting_names;
  std::optional<std::string> reason;
  bool operator==(const LiveSettingRejected&) const = default;
};

struct ObservedSettings {
  KORVELIN_EVENT_KIND(ObservedSettings);
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> provider;
  bool operator==(const ObservedSettings&) const = default;
};

struct NativeCommands {
  KORVELIN_EVENT_KIND(NativeCommands);
  std::vector<NativeCommandEntry> commands;
  bool operator==(const NativeCommands&) const = default;
};

#undef KORVELIN_EVENT_KIND

}  // namespace channel_event

// The alternatives stand in the kinds' declaration order, so that a kind's
// ordinal is the index of its alternative.
struct ChannelEvent
    : std::variant<channel_event::SessionReady, channel_event::NativeSessionBound, channel_event::McpServerStatus,
                   channel_event::SkillsObserved, channel_event::BackgroundTask, channel_event::QuotaSnapshot,
                   channel_event::WriteOutcome, channel_event::SteeringWritten, channel_event::SteeringAccepted,
                   channel_event::SteeringRejected, channel_event::InputAccepted, channel_event::TurnStarted,
                   channel_event::TurnItem, channel_event::ReasoningItem, channel_event::TurnPlan,
                   channel_event::UsageReported, channel_event::ContextReported,
                   channel_event::CompactionCompleted, channel_event::CompactionFailed, channel_event::ToolCall,
                   channel_event::ToolOutput, channel_event::PermissionRequested,
                   channel_event::PermissionResolved, channel_event::QuestionAsked,
                   channel_event::QuestionResolved, channel_event::QuestionUnsupported,
                   channel_event::QuestionCancelUnconfirmed, channel_event::SummaryResult,
                   channel_event::TurnFailed, channel_event::TurnEnded, channel_event::ProcessExited,
                   channel_event::StartupFailed, channel_event::Failure, channel_event::RawNative,
                   channel_event::LiveSettingRejected, channel_event::ObservedSettings,
                   channel_event::NativeCommands> {
  using variant::variant;

  ChannelEventKind kind() const { return static_cast<ChannelEventKind>(index()); }
};

namespace detail {
template <std::size_t... I>
consteval bool kinds_in_declaration_order(std::index_sequence<I...>) {
  return ((std::variant_alternative_t<I, ChannelEvent::variant>::kind == static_cast<ChannelEventKind>(I)) && ...);
}
}  // namespace detail
static_assert(std::variant_size_v<ChannelEvent::variant> == channel_event_kind_count);
static_assert(static_cast<std::size_t>(ChannelEventKind::NativeCommands) + 1 == channel_event_kind_count);
static_assert(detail::kinds_in_declaration_order(std::make_index_sequence<channel_event_kind_count>{}));

}  // namespace korvelin::vocab::channel_types
