#pragma once
// The stored and exchanged forms of the in-app update's progress: one release's
// notes from a manifest or changelog, and the package download's record that
// the update state carries under "download". Every member is always written,
// an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/record.hpp"

namespace korvelin::web::app_update {

// One release's notes. Read from a manifest or a changelog document (unknown
// members skipped, a repeated one refused), also as an array of four values
// (no release page) or five.
struct ChangelogEntry {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> title;
  std::string notes;
  std::optional<std::string> release_page_url;
  bool operator==(const ChangelogEntry&) const = default;
};
const json::Record& describe(json::of<ChangelogEntry>);

enum class UpdateDownloadPhase : std::uint8_t { Idle, Downloading, Verifying, Ready, Installing, Error };
const json::Words& describe(json::of<UpdateDownloadPhase>);

// The package download's progress. A default record is the idle one: phase
// "idle", nothing downloaded, every optional value absent.
struct UpdateDownload {
  UpdateDownloadPhase phase = UpdateDownloadPhase::Idle;
  std::optional<std::string> version;           // the package's release version
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;      // the package size, when known
  std::optional<std::uint8_t> progress_percent;
  std::optional<std::string> verified_sha256;   // after verification
  std::optional<std::string> file_name;
  std::optional<std::string> error;             // a failure message
  bool operator==(const UpdateDownload&) const = default;
};
const json::Record& describe(json::of<UpdateDownload>);

}  // namespace korvelin::web::app_update
