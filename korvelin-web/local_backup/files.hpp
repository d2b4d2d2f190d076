#pragma once
// The file layer of local backup and restore, as much of it as the start-up
// guard needs: safe paths (absolute, no "..", no link anywhere on the way),
// directory checks, and whole reads that prove the file did not change.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "korvelin-support/result.hpp"
#include "korvelin-web/local_backup/error.hpp"

namespace korvelin::web::local_backup::files {

using Path = std::filesystem::path;

inline constexpr std::size_t kRecordLimit = 16 * 1024 * 1024;

// The canonical form of an absolute path without ".." whose existing levels
// hold no link; missing trailing levels are appended as given.
support::Result<Path, LocalBackupError> resolve_safe_path(const Path& path);

// True for an existing plain directory, false when nothing is there; a file
// or a link in its place is `local_backup_storage`.
support::Result<bool, LocalBackupError> directory_exists(const Path& path);

// The whole content, at most `limit` bytes, or none when the file is missing.
// The file must be a plain file with one link; a file that changes while it
// is read is `local_backup_changed`.
support::Result<std::optional<std::string>, LocalBackupError> read_stable(const Path& path, std::size_t limit);

}  // namespace korvelin::web::local_backup::files
