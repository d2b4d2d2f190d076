#include "korvelin-support/fs/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace korvelin::support::fs {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<void, FsError> UniqueFd::close() {
  const int fd = release();
  // Linux frees the descriptor even when close reports EINTR: never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(last_error());
  return {};
}

bool FileInfo::is_regular() const { return S_ISREG(mode); }
bool FileInfo::is_directory() const { return S_ISDIR(mode); }
bool FileInfo::is_link() const { return S_ISLNK(mode); }

namespace {

FileInfo info_from_stat(const struct stat& st) {
  FileInfo info;
  info.identity = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  info.mode = st.st_mode;
  info.links = static_cast<std::uint64_t>(st.st_nlink);
  info.size = static_cast<std::uint64_t>(st.st_size);
  info.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  info.owner = st.st_uid;
  return info;
}

EntryType entry_type(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

// The refusals shared by the path and the handle checks.
std::expected<void, FsError> plain_file_verdict(const FileInfo& info, PlainFileRules rules) {
  if (info.is_link()) return std::unexpected(fs_error(FsErrorKind::IsLink));
  if (info.is_directory()) return std::unexpected(fs_error(FsErrorKind::IsDirectory));
  if (!info.is_regular()) return std::unexpected(fs_error(FsErrorKind::NotRegular));
  if (rules.single_link && info.links != 1) return std::unexpected(fs_error(FsErrorKind::HardLinked));
  return {};
}

std::expected<void, FsError> clear_nonblocking(const UniqueFd& fd) {
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<Entry, FsError> inspect(const Path& path) {
  if (auto ok = check_path_bytes(path); !ok) return std::unexpected(ok.error());
  struct stat st {};
  if (::fstatat(AT_FDCWD, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Entry{};
    return std::unexpected(last_error());
  }
  return Entry{entry_type(st.st_mode), info_from_stat(st)};
}

std::expected<FileInfo, FsError> file_info(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  return info_from_stat(st);
}

std::expected<PlainFileState, FsError> check_plain_file(const Path& path, PlainFileRules rules) {
  auto entry = inspect(path);
  if (!entry) return std::unexpected(entry.error());
  if (entry->type == EntryType::Missing) return PlainFileState::Missing;
  if (auto ok = plain_file_verdict(entry->info, rules); !ok) return std::unexpected(ok.error());
  return PlainFileState::PlainFile;
}

std::expected<FileInfo, FsError> check_plain_handle(const UniqueFd& fd, PlainFileRules rules) {
  auto info = file_info(fd);
  if (!info) return std::unexpected(info.error());
  if (auto ok = plain_file_verdict(*info, rules); !ok) return std::unexpected(ok.error());
  return info;
}

std::expected<UniqueFd, FsError> open_plain_file(const Path& path, PlainFileRules rules) {
  // Looking first keeps devices and FIFOs from ever being opened.
  auto state = check_plain_file(path, rules);
  if (!state) return std::unexpected(state.error());
  if (*state == PlainFileState::Missing) return std::unexpected(fs_error(FsErrorKind::NotFound, ENOENT));

  // O_NONBLOCK: if a FIFO was swapped in after the look, the open must not hang.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) return std::unexpected(last_error());
  if (auto ok = check_plain_handle(fd, rules); !ok) return std::unexpected(ok.error());
  if (auto ok = clear_nonblocking(fd); !ok) return std::unexpected(ok.error());
  return fd;
}

std::expected<OpenedFile, FsError> open_or_create_plain_file(const Path& path, WriteAccess access, mode_t mode,
                                                             PlainFileRules rules) {
  const int flags = (access == WriteAccess::Append ? O_WRONLY | O_APPEND : O_RDWR) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  // A file removed or created by someone else between the look and the open
  // sends us round again; a few rounds settle any honest race.
  for (int round = 0; round < 8; ++round) {
    auto state = check_plain_file(path, rules);
    if (!state) return std::unexpected(state.error());
    OpenedFile opened;
    if (*state == PlainFileState::PlainFile) {
      opened.fd.reset(::open(path.c_str(), flags | O_NONBLOCK));
      if (!opened.fd && errno == ENOENT) continue;
    } else {
      opened.fd.reset(::open(path.c_str(), flags | O_CREAT | O_EXCL, mode & 07777));
      if (!opened.fd && errno == EEXIST) continue;
      opened.created = opened.fd.valid();
      // The umask may have taken bits away; the caller's mode is what counts.
      if (opened.created && ::fchmod(opened.fd.get(), mode & 07777) != 0) {
        const FsError error = last_error();
        ::unlink(path.c_str());
        return std::unexpected(error);
      }
    }
    if (!opened.fd) return std::unexpected(last_error());
    if (auto ok = check_plain_handle(opened.fd, rules); !ok) return std::unexpected(ok.error());
    if (auto ok = clear_nonblocking(opened.fd); !ok) return std::unexpected(ok.error());
    return opened;
  }
  return std::unexpected(fs_error(FsErrorKind::Io, EAGAIN));
}

std::expected<void, FsError> check_directory_chain(const Path& dir, MissingLevels missing) {
  if (auto ok = check_path_bytes(dir); !ok) return std::unexpected(ok.error());
  // ".." would let a lexical walk skip the level it climbs out of.
  if (!is_absolute(dir.native()) || has_parent_component(dir.native())) {
    return std::unexpected(fs_error(FsErrorKind::InvalidInput));
  }
  Path level = normalize_lexical(dir.native());
  for (;;) {
    auto entry = inspect(level);
    if (!entry) return std::unexpected(entry.error());
    switch (entry->type) {
      case EntryType::Missing:
        if (missing == MissingLevels::Refuse) return std::unexpected(fs_error(FsErrorKind::NotFound, ENOENT));
        break;
      case EntryType::Directory: break;
      case EntryType::Link: return std::unexpected(fs_error(FsErrorKind::IsLink));
      case EntryType::Regular:
      case EntryType::Other: return std::unexpected(fs_error(FsErrorKind::NotDirectory));
    }
    if (level == "/") return {};
    level = level.parent_path();
  }
}

std::expected<std::string, FsError> read_bounded(const UniqueFd& fd, std::size_t limit, Oversize oversize) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::size_t want = limit == SIZE_MAX ? SIZE_MAX : limit + 1;
  std::string out;
  while (out.size() < want) {
    const std::size_t old = out.size();
    out.resize(old + std::min(kChunk, want - old));
    const ssize_t got = ::read(fd.get(), out.data() + old, out.size() - old);
    if (got < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    out.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (out.size() > limit) {
    if (oversize == Oversize::Refuse) return std::unexpected(fs_error(FsErrorKind::TooLarge));
    out.resize(limit);
  }
  return out;
}

std::expected<std::string, FsError> read_file_bounded(const Path& path, std::size_t limit, Oversize oversize,
                                                      PlainFileRules rules) {
  auto fd = open_plain_file(path, rules);
  if (!fd) return std::unexpected(fd.error());
  return read_bounded(*fd, limit, oversize);
}

std::expected<void, FsError> write_all(const UniqueFd& fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd.get(), bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (put == 0) return std::unexpected(fs_error(FsErrorKind::ShortWrite));
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return {};
}

std::expected<void, FsError> sync_file(const UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  return {};
}

std::expected<void, FsError> sync_directory(const Path& dir) {
  if (auto ok = check_path_bytes(dir); !ok) return std::unexpected(ok.error());
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  // EINVAL: this file system offers no directory sync; there is nothing more to do.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(last_error());
  return {};
}

}  // namespace korvelin::support::fs
