#pragma once
// Private files and directories: the current user alone may enter a private
// directory (0700) and read or write a private file (0600). Modes are set
// exactly, whatever the process umask.
#include <sys/types.h>

#include <expected>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::support::fs {

inline constexpr mode_t kPrivateDirectoryMode = 0700;
inline constexpr mode_t kPrivateFileMode = 0600;

// Creates `dir` and its missing parents, each created level with mode 0700.
// Existing parents are taken as they are (a linked home directory is fine);
// `dir` itself must end up a directory that is not a link (IsLink,
// NotDirectory). The path must be absolute, without "..".
std::expected<void, FsError> create_private_directories(const Path& dir);

// Restricts an existing directory of the current user to mode 0700: a link
// is IsLink, a file NotDirectory, another user's directory NotOwned.
std::expected<void, FsError> protect_private_directory(const Path& dir);

// Restricts an open file of the current user to mode 0600.
std::expected<void, FsError> protect_private_file(const UniqueFd& fd);

// The entry at `path` (not following a final link) belongs to the effective
// user of this process; NotOwned otherwise.
std::expected<void, FsError> check_owned_by_current_user(const Path& path);

// Sets the process umask to 077 so that files made by other libraries (SQLite
// databases and their side files) are private too; gives the previous umask.
mode_t set_private_umask();

}  // namespace korvelin::support::fs
