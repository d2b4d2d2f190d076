#pragma once
// web-service.json: the record in the private state directory that says which
// program serves this project and workspace, since when, and where its ready
// file and web directory are. Written once per run; a record of another
// project or workspace (or one that cannot be read as ours) is never
// replaced.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "korvelin-support/clock.hpp"
#include "korvelin-support/json/codec.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::service_record {

inline constexpr std::string_view kFileName = "web-service.json";
inline constexpr std::size_t kReadLimit = 1'048'576;

struct ServiceRecord {
  std::string executable;
  std::int64_t pid = 0;
  std::string project_id;
  std::string ready_file;
  std::uint32_t schema_version = 1;
  std::string service_id;
  std::uint64_t started_at_ms = 0;
  std::string web_dir;  // empty for an API-only service
  std::string workspace;
};

const json::Record& describe(json::of<ServiceRecord>);

// The record's bytes, members in ascending byte order of their names. None
// when a path is not UTF-8.
std::optional<std::string> to_text(const ServiceRecord& record);

struct WriteInput {
  std::string project_id;
  std::filesystem::path workspace;    // as the ownership check recorded it
  std::filesystem::path private_dir;  // likewise
  std::string service_id;
  std::filesystem::path ready_file;
  std::filesystem::path executable;
  std::filesystem::path web_dir;  // empty: API only
};

// ReadyFileExists for a record that belongs elsewhere or cannot be read as
// ours; ReadyFileWriteFailed for every other failure.
std::expected<void, StartupError> write(const WriteInput& input,
                                        const support::Clock& clock = support::SystemClock::instance());

}  // namespace korvelin::web::launch::service_record
