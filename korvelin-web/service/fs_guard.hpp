#pragma once
// Small file-safety checks that the service's record writers share: whether a
// file has exactly one hard link, and opening a private file for reading
// without following any link, in its own place or among its directories.
#include <expected>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::web::service::fs_guard {

namespace fs = support::fs;

// True when `path` opens for reading (following a final link, as the plain
// check of other stores does) and the file has exactly one hard link; false
// when it cannot be opened or examined.
bool has_single_link(const fs::Path& path);
bool handle_has_single_link(const fs::UniqueFd& fd);

// Opens a private file read-only: its directory and every ancestor must be
// real directories (no link), and the file itself a regular file, not a
// link, with exactly one hard link.
std::expected<fs::UniqueFd, fs::FsError> open_private_file(const fs::Path& path);

}  // namespace korvelin::web::service::fs_guard
