#pragma once
// The start-up receipt: a small JSON file left beside the ready file when a
// configured launch fails before its service runs, with the failure's code
// and text. Created new, never replaced; nothing in the system reads it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::startup_receipt {

inline constexpr std::size_t kMaxBytes = 16384;
inline constexpr std::string_view kSuffix = ".startup-error.json";

// The receipt's record: what a failed launch leaves for a person to read.
struct StartupReceiptError {
  std::string code;
  std::string message;
  bool operator==(const StartupReceiptError&) const = default;
};
struct StartupReceipt {
  std::uint32_t schema_version = 1;
  std::string ready_file;  // as configured
  std::string workspace;   // as configured
  std::string project_id;
  StartupReceiptError error;
  bool operator==(const StartupReceipt&) const = default;
};
const json::Record& describe(json::of<StartupReceiptError>);
const json::Record& describe(json::of<StartupReceipt>);

// The receipt writer's own failures (never shown to the user).
struct ReceiptError {
  enum class Kind : std::uint8_t {
    UnsupportedPath,  // invalid input: "unsupported startup receipt path"
    InvalidReceipt,   // invalid data: "invalid startup receipt"
    TooLarge,         // invalid data: "startup receipt too large"
    Io,               // a failed inspection or write
  };
  Kind kind = Kind::Io;
  support::fs::FsError io{};

  std::string message() const;
  bool operator==(const ReceiptError&) const = default;
};

// The receipt's text: compact JSON with the members schema_version,
// ready_file, workspace, project_id and error {code, message}, in this order.
support::Result<std::string, ReceiptError> content(const LaunchConfig& config, const StartupError& error);

// Canonical path of a directory given as an absolute path without "." or
// ".." components. Levels below `trusted_root` (a directory the user named,
// canonicalised once) must be directories, not links; without a trusted root
// every level is checked.
support::Result<std::filesystem::path, ReceiptError> resolve_private_dir(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& trusted_root = std::nullopt);

// Writes the receipt for a failed launch. Nothing without a ready file;
// otherwise the path of the new receipt or the writer's failure.
support::Result<std::optional<std::filesystem::path>, ReceiptError> write(const LaunchConfig& config,
                                                                         const StartupError& error);

}  // namespace korvelin::web::launch::startup_receipt
