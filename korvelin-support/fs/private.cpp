#include "korvelin-support/fs/private.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvelin::support::fs {

namespace {

// Sets the mode of a directory this process just made, without following a
// link that might have been put in its place.
std::expected<void, FsError> chmod_directory(const Path& dir, mode_t mode) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<void, FsError> create_private_directories(const Path& dir) {
  if (auto ok = check_path_bytes(dir); !ok) return ok;
  if (!is_absolute(dir.native()) || has_parent_component(dir.native())) {
    return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  }
  const auto names = components(dir.native());
  std::string level;
  for (std::size_t i = 0; i < names.size(); ++i) {
    level += '/';
    level += names[i];
    const bool last = i + 1 == names.size();
    auto entry = inspect(Path(level));
    if (!entry) return std::unexpected(entry.error());
    if (entry->type == EntryType::Missing) {
      if (::mkdir(level.c_str(), kPrivateDirectoryMode) == 0) {
        if (auto ok = chmod_directory(Path(level), kPrivateDirectoryMode); !ok) return ok;
        continue;
      }
      if (errno != EEXIST) return std::unexpected(last_error());
      entry = inspect(Path(level));  // made by someone else meanwhile
      if (!entry) return std::unexpected(entry.error());
    }
    if (entry->type == EntryType::Directory) continue;
    if (entry->type == EntryType::Link) {
      if (last) return std::unexpected(fs_error(FsErrorKind::IsLink));
      struct stat followed {};
      if (::stat(level.c_str(), &followed) != 0) return std::unexpected(last_error());
      if (S_ISDIR(followed.st_mode)) continue;
    }
    return std::unexpected(fs_error(FsErrorKind::NotDirectory, ENOTDIR));
  }
  return {};
}

std::expected<void, FsError> protect_private_directory(const Path& dir) {
  auto entry = inspect(dir);
  if (!entry) return std::unexpected(entry.error());
  switch (entry->type) {
    case EntryType::Missing: return std::unexpected(fs_error(FsErrorKind::NotFound, ENOENT));
    case EntryType::Link: return std::unexpected(fs_error(FsErrorKind::IsLink));
    case EntryType::Directory: break;
    default: return std::unexpected(fs_error(FsErrorKind::NotDirectory, ENOTDIR));
  }
  if (entry->info.owner != ::geteuid()) return std::unexpected(fs_error(FsErrorKind::NotOwned));
  return chmod_directory(dir, kPrivateDirectoryMode);
}

std::expected<void, FsError> protect_private_file(const UniqueFd& fd) {
  auto info = file_info(fd);
  if (!info) return std::unexpected(info.error());
  if (info->owner != ::geteuid()) return std::unexpected(fs_error(FsErrorKind::NotOwned));
  if (::fchmod(fd.get(), kPrivateFileMode) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, FsError> check_owned_by_current_user(const Path& path) {
  auto entry = inspect(path);
  if (!entry) return std::unexpected(entry.error());
  if (entry->type == EntryType::Missing) return std::unexpected(fs_error(FsErrorKind::NotFound, ENOENT));
  if (entry->info.owner != ::geteuid()) return std::unexpected(fs_error(FsErrorKind::NotOwned));
  return {};
}

mode_t set_private_umask() { return ::umask(077); }

}  // namespace korvelin::support::fs
