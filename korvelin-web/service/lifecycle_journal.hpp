#pragma once
// web-lifecycle.jsonl, the lifecycle journal: one compact JSON line per
// milestone of a run, appended and never rewritten. Each line reaches the file
// in one write on a descriptor opened for appending, so lines from different
// threads never interleave; the file is synced before the append reports
// success. And web-last-shutdown.json, the record of the latest shutdown,
// replaced atomically each time it changes.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-web/service/error.hpp"
#include "korvelin-web/service/records.hpp"

namespace korvelin::web::service {

class ServiceState;

inline constexpr std::string_view kLifecycleJournalFile = "web-lifecycle.jsonl";
inline constexpr std::string_view kLastShutdownFile = "web-last-shutdown.json";

namespace lifecycle_journal {

// The events of the journal.
inline constexpr std::string_view kStarted = "started";
inline constexpr std::string_view kShutdownAccepted = "shutdown_accepted";
inline constexpr std::string_view kShutdownRecordFailed = "shutdown_record_failed";
inline constexpr std::string_view kShutdownConfirmed = "shutdown_confirmed";
inline constexpr std::string_view kShutdownUnconfirmed = "shutdown_unconfirmed";
inline constexpr std::string_view kFinishAccepted = "finish_accepted";
inline constexpr std::string_view kListenerClosing = "listener_closing";
inline constexpr std::string_view kListenerClosed = "listener_closed";

// {"at_ms":…,"command_id":…|null,"event":…,"service_id":…} (the append adds
// the line feed).
std::string line_text(std::uint64_t at_ms, const std::optional<std::string>& command_id, std::string_view event,
                      std::string_view service_id);
// {"at_ms":…,"event":"candidate","executable":…,"service_id":…,"web_dir":…};
// a path that is not valid UTF-8 gives nothing.
std::optional<std::string> candidate_line_text(std::uint64_t at_ms, const std::filesystem::path& executable,
                                               std::string_view service_id, const std::filesystem::path& web_dir);

// Appends one line of the run's service id; every failure is "storage_error".
std::expected<void, ServiceError> append(ServiceState& state, std::string_view event,
                                         const std::optional<std::string>& command_id = std::nullopt);

// Sets the state's has_web_dir from `web_dir` first, whatever happens next,
// then appends the "candidate" line.
std::expected<void, ServiceError> append_candidate(ServiceState& state, const std::filesystem::path& executable,
                                                   const std::filesystem::path& web_dir);

}  // namespace lifecycle_journal

namespace last_shutdown {

// Replaces web-last-shutdown.json with the record; "storage_error" on any
// failure, leaving the previous file whole.
std::expected<void, ServiceError> write(ServiceState& state, const ShutdownRecord& record);

}  // namespace last_shutdown

}  // namespace korvelin::web::service
