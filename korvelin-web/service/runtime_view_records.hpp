#pragma once
// The answers of a project's runtime views: what the agents' own runtimes
// reported about background work and usage quotas, and the resources of the
// agent processes, for the project's coordinator or for one task run. Only
// written; every member is always written, an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"

namespace korvelin::web::service {

// Which attempts a view covers: {"kind":"coordinator"} or
// {"kind":"run","task_id":…,"run_id":…}.
namespace view_scope {
struct Coordinator {
  bool operator==(const Coordinator&) const = default;
};
struct Run {
  std::string task_id;
  std::string run_id;
  bool operator==(const Run&) const = default;
};
}  // namespace view_scope
struct ViewScope : std::variant<view_scope::Coordinator, view_scope::Run> {
  using variant::variant;
};
const json::Variant& describe(json::of<ViewScope>);

// One attempt of a native view. The evidence is the record the attempt
// reported (its form belongs to the engine), or none.
struct NativeAttemptView {
  std::string attempt_id;
  std::string session_id;
  std::string instance_id;
  bool observation_current = false;
  std::optional<json::Value> evidence;
  bool operator==(const NativeAttemptView& other) const;
};
const json::Record& describe(json::of<NativeAttemptView>);

inline constexpr std::string_view kReportedOnly = "reported_only";

struct NativeQuotaView {
  std::string project_id;
  std::string conversation_id;
  ViewScope scope;
  std::string coverage{kReportedOnly};
  std::vector<NativeAttemptView> attempts;
  bool operator==(const NativeQuotaView&) const = default;
};
const json::Record& describe(json::of<NativeQuotaView>);

struct NativeBackgroundView {
  std::string project_id;
  std::string conversation_id;
  ViewScope scope;
  std::optional<std::string> source;  // "claude_task_lifecycle" once an attempt carries evidence
  std::string coverage{kReportedOnly};
  std::vector<NativeAttemptView> attempts;
  bool operator==(const NativeBackgroundView&) const = default;
};
const json::Record& describe(json::of<NativeBackgroundView>);

enum class ProcessObservationState : std::uint8_t {
  Observing,
  Starting,
  Stopping,
  NeedsReconciliation,
  NotSelected,
  NotStarted,
  NotObserved,
  NotRunning,
  Ended,
  Withdrawn,
  IdentityUnavailable,
  Unavailable,
};
const json::Words& describe(json::of<ProcessObservationState>);

enum class ProcessReadingState : std::uint8_t { Observed, Partial, Ended, NotObserved, IdentityUnavailable, Unavailable };
const json::Words& describe(json::of<ProcessReadingState>);

struct ProcessResourceSample {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  bool root = false;
  std::optional<double> cpu_percent;  // not finite: written as null
  std::optional<std::uint64_t> cpu_interval_ms;
  std::optional<std::uint64_t> memory_bytes;
  bool operator==(const ProcessResourceSample&) const = default;
};
const json::Record& describe(json::of<ProcessResourceSample>);

struct ProcessResourceReading {
  std::string source;
  ProcessReadingState state = ProcessReadingState::Unavailable;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<double> cpu_percent;
  std::optional<std::uint64_t> memory_bytes;
  std::optional<std::uint64_t> sample_interval_ms;
  std::uint64_t process_count = 0;
  std::uint64_t uncertain_process_count = 0;
  bool list_truncated = false;
  std::vector<ProcessResourceSample> processes;
  bool operator==(const ProcessResourceReading&) const = default;
};
const json::Record& describe(json::of<ProcessResourceReading>);

// Which agent process belongs to a scope now, and in what state: what the
// engine's observation and the process-resources view share (the view
// writes these members first, in this order).
struct ProcessOwnership {
  std::string project_id;
  std::string conversation_id;
  ViewScope scope;
  ProcessObservationState state = ProcessObservationState::NotObserved;
  std::optional<std::string> instance_id;
  std::optional<std::string> session_id;
  std::optional<std::string> attempt_id;
  bool operator==(const ProcessOwnership&) const = default;
};
const json::Record& describe(json::of<ProcessOwnership>);

struct ProcessResourcesView {
  ProcessOwnership owner;
  bool observation_current = false;
  std::optional<ProcessResourceReading> reading;
  bool operator==(const ProcessResourcesView&) const = default;
};
const json::Record& describe(json::of<ProcessResourcesView>);

}  // namespace korvelin::web::service
