#pragma once
// One entry of a conversation's activity feed (the `record` of an
// `activities` row) and its parts: labelled inputs, bounded output, touched
// files, plan steps, display flags and references to detail texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// The store refuses to write an activity whose text is longer than this.
inline constexpr std::size_t max_activity_record_bytes = 1048576;
// The output's bounds: its head and its latest tail.
inline constexpr std::size_t max_activity_output_head_bytes = 16384;
inline constexpr std::size_t max_activity_output_tail_bytes = 98304;

enum class ActivityKind : std::uint8_t {
  command,
  file_change,
  read,
  search,
  web,
  mcp,
  lab_tool,
  plan,
  reasoning,
  sub_agent,
  other,
};
inline constexpr std::string_view activity_kind_words[] = {"command", "file_change", "read",      "search",
                                                           "web",     "mcp",         "lab_tool",  "plan",
                                                           "reasoning", "sub_agent", "other"};
inline constexpr json::Words activity_kind_table{"ActivityKind", activity_kind_words};
constexpr const json::Words& describe(json::of<ActivityKind>) { return activity_kind_table; }

// The first four are the open states, closed by the store when their turn ends.
enum class ActivityStatus : std::uint8_t {
  pending,
  started,
  output_only,
  awaiting_approval,
  completed,
  failed,
  declined,
  unresolved,
};
inline constexpr std::string_view activity_status_words[] = {"pending",   "started", "output_only", "awaiting_approval",
                                                             "completed", "failed",  "declined",    "unresolved"};
inline constexpr json::Words activity_status_table{"ActivityStatus", activity_status_words};
constexpr const json::Words& describe(json::of<ActivityStatus>) { return activity_status_table; }

enum class FileChangeKind : std::uint8_t { added, modified, deleted, renamed, unknown };
inline constexpr std::string_view file_change_kind_words[] = {"added", "modified", "deleted", "renamed", "unknown"};
inline constexpr json::Words file_change_kind_table{"FileChangeKind", file_change_kind_words};
constexpr const json::Words& describe(json::of<FileChangeKind>) { return file_change_kind_table; }

enum class PlanStepStatus : std::uint8_t { pending, in_progress, completed };
inline constexpr std::string_view plan_step_status_words[] = {"pending", "in_progress", "completed"};
inline constexpr json::Words plan_step_status_table{"PlanStepStatus", plan_step_status_words};
constexpr const json::Words& describe(json::of<PlanStepStatus>) { return plan_step_status_table; }

enum class ActivityDetailKind : std::uint8_t { diff, reasoning };
inline constexpr std::string_view activity_detail_kind_words[] = {"diff", "reasoning"};
inline constexpr json::Words activity_detail_kind_table{"ActivityDetailKind", activity_detail_kind_words};
constexpr const json::Words& describe(json::of<ActivityDetailKind>) { return activity_detail_kind_table; }

struct ActivityField {
  std::string label;
  std::optional<std::string> value;
  bool hidden = false;
  bool operator==(const ActivityField&) const = default;
};
const json::Record& describe(json::of<ActivityField>);

struct ActivityOutput {
  std::string head;
  std::string tail;
  std::uint64_t total_bytes = 0;    // saturating
  std::uint64_t omitted_bytes = 0;  // dropped between head and tail, saturating
  std::uint64_t held_bytes = 0;     // the unfinished last line, held back
  bool secret_block = false;        // inside a PEM key block, whose lines are withheld
  bool operator==(const ActivityOutput&) const = default;
};
const json::Record& describe(json::of<ActivityOutput>);

struct ActivityFile {
  std::optional<std::string> path;
  bool hidden = false;
  FileChangeKind change = FileChangeKind::unknown;
  std::optional<std::uint32_t> additions;
  std::optional<std::uint32_t> deletions;
  std::optional<std::string> detail_id;  // the entry of `details` holding this file's diff
  bool operator==(const ActivityFile&) const = default;
};
const json::Record& describe(json::of<ActivityFile>);

struct PlanStep {
  std::string text;
  PlanStepStatus status = PlanStepStatus::pending;
  bool operator==(const PlanStep&) const = default;
};
const json::Record& describe(json::of<PlanStep>);

struct ActivityFlags {
  bool private_file = false;
  bool unsupported_shape = false;
  std::uint32_t hidden_fields = 0;
  bool operator==(const ActivityFlags&) const = default;
};
const json::Record& describe(json::of<ActivityFlags>);

struct ActivityDetailRef {
  std::string id;
  ActivityDetailKind kind = ActivityDetailKind::diff;
  std::optional<std::string> file_path;
  std::uint64_t bytes = 0;
  bool truncated = false;
  bool operator==(const ActivityDetailRef&) const = default;
};
const json::Record& describe(json::of<ActivityDetailRef>);

struct ActivityRecord {
  std::string id;
  std::uint64_t rev = 0;    // the feed's `rev` counter at the latest write
  std::uint64_t order = 0;  // the feed's `order` counter at the first write
  std::string turn_id;
  std::optional<std::string> parent_activity_id;  // the only member left out when none
  std::string instance_id;
  MessageRole role = MessageRole::user;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> revision;
  ActivityKind kind = ActivityKind::other;
  std::string tool_name;
  std::string summary;
  ActivityStatus status = ActivityStatus::pending;
  std::vector<ActivityField> input;
  std::optional<ActivityOutput> output;
  std::optional<std::int64_t> exit_code;
  std::optional<std::string> cwd;
  std::optional<std::uint64_t> native_duration_ms;
  std::optional<std::uint64_t> started_at_ms;
  std::optional<std::uint64_t> ended_at_ms;
  std::vector<ActivityFile> files;
  std::optional<std::vector<PlanStep>> plan;  // none: no plan; empty: a plan without steps
  std::optional<std::string> approval_id;
  ActivityFlags flags;
  std::vector<ActivityDetailRef> details;
  bool operator==(const ActivityRecord&) const = default;
};
const json::Record& describe(json::of<ActivityRecord>);

}  // namespace korvelin::collab::lab_state
