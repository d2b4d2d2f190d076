#include "korvelin-support/fs/write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "korvelin-support/hex.hpp"
#include "korvelin-support/random.hpp"

namespace korvelin::support::fs {

namespace {

Path directory_of(const Path& path) {
  Path parent = path.parent_path();
  return parent.empty() ? Path(".") : parent;
}

bool has_file_name(const Path& path) {
  const Path name = path.filename();
  return !name.empty() && name != "." && name != "..";
}

void remove_quietly(const Path& path) { ::unlink(path.c_str()); }

// What may stand where a file is about to be written.
std::expected<void, FsError> check_target(const Path& target, const AtomicWrite& options) {
  auto entry = inspect(target);
  if (!entry) return std::unexpected(entry.error());
  switch (entry->type) {
    case EntryType::Missing: return {};
    case EntryType::Directory: return std::unexpected(fs_error(FsErrorKind::IsDirectory));
    case EntryType::Other: return std::unexpected(fs_error(FsErrorKind::NotRegular));
    case EntryType::Link:
      if (options.refuse_link_target) return std::unexpected(fs_error(FsErrorKind::IsLink));
      break;
    case EntryType::Regular:
      if (options.refuse_hard_linked_target && entry->info.links != 1) {
        return std::unexpected(fs_error(FsErrorKind::HardLinked));
      }
      break;
  }
  if (!options.replace) return std::unexpected(fs_error(FsErrorKind::AlreadyExists, EEXIST));
  return {};
}

// Moves the finished temporary file onto the target.
std::expected<void, FsError> publish(const Path& temp, const Path& target, bool replace) {
  if (replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return std::unexpected(last_error());
  // A file system without no-replace renames: a hard link is just as exclusive.
  if (::link(temp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  remove_quietly(temp);
  return {};
}

std::expected<void, FsError> fill_and_sync(UniqueFd fd, std::string_view bytes) {
  if (auto ok = write_all(fd, bytes); !ok) return ok;
  if (auto ok = sync_file(fd); !ok) return ok;
  return fd.close();
}

}  // namespace

std::expected<UniqueFd, FsError> create_new_file(const Path& path, mode_t mode) {
  if (auto ok = check_path_bytes(path); !ok) return std::unexpected(ok.error());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 07777));
  if (!fd) return std::unexpected(last_error());
  // The umask may have taken bits away; the caller's mode is what counts.
  if (::fchmod(fd.get(), mode & 07777) != 0) {
    const FsError error = last_error();
    remove_quietly(path);
    return std::unexpected(error);
  }
  return fd;
}

std::expected<void, FsError> write_new_file(const Path& path, std::string_view bytes, mode_t mode) {
  auto fd = create_new_file(path, mode);
  if (!fd) return std::unexpected(fd.error());
  auto ok = fill_and_sync(std::move(*fd), bytes);
  if (ok) ok = sync_directory(directory_of(path));
  if (!ok) remove_quietly(path);
  return ok;
}

std::expected<void, FsError> write_atomic(const Path& target, std::string_view bytes, const AtomicWrite& options) {
  if (auto ok = check_path_bytes(target); !ok) return ok;
  if (!has_file_name(target) || options.temp_prefix.find('/') != std::string_view::npos ||
      options.temp_suffix.find('/') != std::string_view::npos) {
    return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  }
  if (auto ok = check_target(target, options); !ok) return ok;

  auto id = random_hex(16);
  if (!id) return std::unexpected(fs_error(FsErrorKind::RandomUnavailable));
  const Path dir = directory_of(target);
  const Path temp = dir / (std::string(options.temp_prefix) + *id + std::string(options.temp_suffix));

  auto fd = create_new_file(temp, options.mode);
  if (!fd) return std::unexpected(fd.error());
  auto ok = fill_and_sync(std::move(*fd), bytes);
  if (ok && options.before_rename) ok = options.before_rename();
  // The target is looked at again: the write may have taken a while.
  if (ok) ok = check_target(target, options);
  if (ok) ok = publish(temp, target, options.replace);
  if (!ok) {
    remove_quietly(temp);
    return ok;
  }
  return sync_directory(dir);
}

std::expected<void, FsError> remove_plain_file(const Path& path, PlainFileRules rules) {
  auto state = check_plain_file(path, rules);
  if (!state) return std::unexpected(state.error());
  if (*state == PlainFileState::Missing) return {};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
  return {};
}

std::expected<bool, FsError> remove_if_content(const Path& path, std::string_view expected) {
  auto fd = open_plain_file(path);
  if (!fd) {
    if (fd.error().is(FsErrorKind::NotFound)) return false;
    return std::unexpected(fd.error());
  }
  auto held = read_bounded(*fd, expected.size(), Oversize::Refuse);
  if (!held) {
    if (held.error().is(FsErrorKind::TooLarge)) return false;
    return std::unexpected(held.error());
  }
  if (*held != expected) return false;
  // Remove only the file that was compared, not one renamed over it since.
  auto opened = file_info(*fd);
  auto now = inspect(path);
  if (!opened) return std::unexpected(opened.error());
  if (!now) return std::unexpected(now.error());
  if (now->type != EntryType::Regular || now->info.identity != opened->identity) return false;
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(last_error());
  }
  return true;
}

bool is_temporary_name(std::string_view name, std::string_view temp_prefix, std::string_view temp_suffix) {
  constexpr std::size_t kDigits = 32;
  if (name.size() != temp_prefix.size() + kDigits + temp_suffix.size()) return false;
  if (!name.starts_with(temp_prefix) || !name.ends_with(temp_suffix)) return false;
  return hex::is_lower_hex(name.substr(temp_prefix.size(), kDigits), kDigits);
}

std::expected<std::size_t, FsError> remove_leftover_temporaries(const Path& dir,
                                                                std::span<const TemporaryNameForm> forms) {
  if (auto ok = check_path_bytes(dir); !ok) return std::unexpected(ok.error());
  for (const TemporaryNameForm& form : forms) {
    if (form.temp_prefix.empty() || form.temp_prefix.find('/') != std::string_view::npos ||
        form.temp_suffix.find('/') != std::string_view::npos) {
      return std::unexpected(fs_error(FsErrorKind::InvalidInput));
    }
  }
  const auto is_ours = [&](std::string_view name) {
    for (const TemporaryNameForm& form : forms) {
      if (is_temporary_name(name, form.temp_prefix, form.temp_suffix)) return true;
    }
    return false;
  };
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return std::unexpected(last_error());
  DIR* listing = ::fdopendir(dir_fd);
  if (listing == nullptr) {
    auto error = last_error();
    ::close(dir_fd);
    return std::unexpected(error);
  }
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_ours(entry->d_name)) continue;
    struct stat info {};
    // The entry's own status, never a link's target: only plain files go.
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    if (::unlinkat(dir_fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace korvelin::support::fs
