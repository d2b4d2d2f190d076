#pragma once
// The service's own records: the status that GET /api/v1/service and the
// shutdown routes answer, its scope entries, the shutdown request bodies, and
// the shutdown record kept in web-last-shutdown.json. Member order of every
// struct is the order of its JSON form.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/json/error.hpp"

namespace korvelin::web::service {

enum class ServicePhase : std::uint8_t {
  Running = 0,
  Stopping = 1,
  ReadyToExit = 2,
  NeedsAttention = 3,
  Exiting = 4,
};

// "running", "stopping", "ready_to_exit", "needs_attention", "exiting".
std::string_view phase_name(ServicePhase phase);

// Whether the service's children are bound to end with it.
struct DescendantBinding {
  std::string status = "not_requested";  // "bound", "unavailable", "not_requested"
  std::optional<std::string> code;       // failure code with "unavailable"
  bool operator==(const DescendantBinding&) const = default;
};

// One open project or conversation as a shutdown would affect it.
struct ScopeEntry {
  std::string project_id;
  std::string conversation_id;
  std::string conversation_name;
  std::string name;
  std::filesystem::path workspace;
  std::string control = "active";  // "active" or "paused"
  std::uint64_t active_turns = 0;
  std::uint64_t pending_inputs = 0;
  std::uint64_t retired_inputs = 0;
  std::uint64_t pending_tasks = 0;
  std::uint64_t pending_questions = 0;
  std::uint64_t pending_approvals = 0;
  std::uint64_t readiness_active = 0;
  std::uint64_t readiness_closing = 0;
  bool recovery_required = false;
  bool operator==(const ScopeEntry&) const = default;
};

// One conversation's state within a shutdown.
struct ProjectClosure {
  std::string project_id;
  std::string conversation_id = "default";
  std::string conversation_name;
  bool paused = false;
  std::string closure = "pending";  // "pending", "confirmed", "unconfirmed"
  std::optional<std::string> error_code;
  bool result_reconciliation_required = false;
  bool readiness_closed = true;
  bool operator==(const ProjectClosure&) const = default;
};

struct ShutdownRecord {
  std::string service_id;
  std::string command_id;
  std::uint64_t requested_at_ms = 0;
  std::optional<std::uint64_t> completed_at_ms;
  std::uint32_t attempts = 1;
  bool acknowledge_unconfirmed = false;
  std::vector<ProjectClosure> projects;
  bool native_helpers_closed = false;
  bool operator==(const ShutdownRecord&) const = default;
};

// A closure is clean when paused, confirmed and its readiness probes closed;
// its error code plays no part. An empty list is clean.
bool all_closures_clean(const std::vector<ProjectClosure>& closures);

// Body of POST /api/v1/service/shutdown.
struct ShutdownRequest {
  std::string command_id;
  std::string service_id;
  std::string expected_version;
  std::vector<std::string> project_ids;
  bool operator==(const ShutdownRequest&) const = default;
};

// Body of POST /api/v1/service/shutdown/{command}/finish.
struct FinishRequest {
  std::string service_id;
  bool acknowledge_unconfirmed = false;
  bool operator==(const FinishRequest&) const = default;
};

// Body of POST /api/v1/service/shutdown/{command}/retry.
struct RetryRequest {
  std::string service_id;
  bool operator==(const RetryRequest&) const = default;
};

// The JSON-visible service status.
struct ServiceStatus {
  std::string service_id;
  std::string project_id;
  std::filesystem::path workspace;
  std::string version = "0";
  ServicePhase phase = ServicePhase::Running;
  DescendantBinding descendant_binding;
  std::vector<ScopeEntry> projects;
  std::optional<ShutdownRecord> shutdown;
  std::optional<ShutdownRecord> last_shutdown;
  std::uint64_t native_capture_active = 0;
  std::uint64_t native_closure_pending = 0;
  std::uint64_t service_checks_active = 0;
  bool operator==(const ServiceStatus&) const = default;
};

inline constexpr std::string_view kBackendVersion = "0.2.13";

// The build information of this service: {"backend_version", "capabilities":
// {"desktop_cors", "has_web_dir", "unified_events"}, "schema_version",
// "service_id"}.
struct BuildCapabilities {
  bool desktop_cors = true;
  bool has_web_dir = false;
  bool unified_events = true;
};
struct BuildInfo {
  std::string backend_version;
  BuildCapabilities capabilities;
  std::uint32_t schema_version = 1;
  std::string service_id;
};

// One line of web-lifecycle.jsonl (the append adds the line feed).
struct JournalLine {
  std::uint64_t at_ms = 0;
  std::optional<std::string> command_id;
  std::string event;
  std::string service_id;
};

// The "candidate" line: which program serves which web directory.
struct CandidateLine {
  std::uint64_t at_ms = 0;
  std::string event = "candidate";
  std::filesystem::path executable;
  std::string service_id;
  std::filesystem::path web_dir;
};

// Their JSON forms (tables in records.cpp).
const json::Record& describe(json::of<JournalLine>);
const json::Record& describe(json::of<CandidateLine>);
const json::Words& describe(json::of<ServicePhase>);
const json::Record& describe(json::of<DescendantBinding>);
const json::Record& describe(json::of<ScopeEntry>);
const json::Record& describe(json::of<ProjectClosure>);
const json::Record& describe(json::of<ShutdownRecord>);
const json::Record& describe(json::of<ShutdownRequest>);
const json::Record& describe(json::of<FinishRequest>);
const json::Record& describe(json::of<RetryRequest>);
const json::Record& describe(json::of<ServiceStatus>);
const json::Record& describe(json::of<BuildCapabilities>);
const json::Record& describe(json::of<BuildInfo>);

namespace records {

// Compact JSON texts. A path that is not valid UTF-8 cannot be written: the
// writers then give the message "path contains invalid UTF-8 characters".
std::expected<std::string, std::string> status_to_text(const ServiceStatus& status);
std::string shutdown_record_to_text(const ShutdownRecord& record);

// web-last-shutdown.json as read at start; white space only may follow.
json::Decoded<ShutdownRecord> shutdown_record_from_text(std::string_view text);

// Request bodies: unknown members and nulls refused.
json::Decoded<ShutdownRequest> shutdown_request_from_body(std::string_view body);
json::Decoded<FinishRequest> finish_request_from_body(std::string_view body);
json::Decoded<RetryRequest> retry_request_from_body(std::string_view body);

}  // namespace records

}  // namespace korvelin::web::service
