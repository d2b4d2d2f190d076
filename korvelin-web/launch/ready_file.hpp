#pragma once
// The ready file: the one compact JSON object through which a launcher learns
// the launch link, the project, the workspace and the service id. It appears
// whole (a synced temporary file renamed into place, never over an existing
// file) once the port is bound, and goes away when the service ends, unless
// someone replaced it meanwhile.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/codec.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::ready_file {

// Prefix of the temporary file; 32 random hex digits follow.
inline constexpr std::string_view kTempPrefix = ".web-ready-";

// The four members, in their written order.
struct ReadyRecord {
  std::string url;
  std::string project_id;
  std::string workspace;
  std::string service_id;
};

const json::Record& describe(json::of<ReadyRecord>);

// The record's bytes: compact, no line feed. None when a text is not UTF-8.
std::optional<std::string> to_text(const ReadyRecord& record);

// Removes the ready file when dropped, if it still holds exactly the bytes
// that were written.
class ReadyFileGuard {
 public:
  ReadyFileGuard(std::filesystem::path path, std::string bytes) : path_(std::move(path)), bytes_(std::move(bytes)) {}
  ~ReadyFileGuard() { drop(); }
  ReadyFileGuard(const ReadyFileGuard&) = delete;
  ReadyFileGuard& operator=(const ReadyFileGuard&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& bytes() const { return bytes_; }
  // Removes the file now (at most once); failures are ignored.
  void drop();

 private:
  std::filesystem::path path_;
  std::string bytes_;
  bool dropped_ = false;
};

// The configured ready file, or "web-ready-" + service id + ".json" in the
// recorded private directory.
std::filesystem::path default_path(const std::optional<std::filesystem::path>& configured,
                                   const std::filesystem::path& private_dir, std::string_view service_id);

// Publishes the record at the checked path: InvalidReadyFile when a directory
// on the way changed, ReadyFileExists when something took the path (also in
// the last instant: the final rename never replaces), ReadyFileWriteFailed
// for every other failure. Nothing of this run remains after a failure.
std::expected<std::unique_ptr<ReadyFileGuard>, StartupError> publish(const std::filesystem::path& checked_path,
                                                                     const ReadyRecord& record);

}  // namespace korvelin::web::launch::ready_file
