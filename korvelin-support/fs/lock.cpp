#include "korvelin-support/fs/lock.hpp"

#include <sys/file.h>

#include <cerrno>

namespace korvelin::support::fs {

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::move(other.fd_);
  }
  return *this;
}

void FileLock::release() {
  if (!fd_) return;
  // Unlocking explicitly also ends the lock for a forked child that still
  // shares the open file.
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

namespace {

std::expected<UniqueFd, FsError> open_lock_file(const Path& path, const LockFileOptions& options) {
  if (options.open == LockFileOpen::ExistingOnly) return open_plain_file(path, options.rules);
  auto opened = open_or_create_plain_file(path, WriteAccess::ReadWrite, options.mode, options.rules);
  if (!opened) return std::unexpected(opened.error());
  return std::move(opened->fd);
}

std::expected<FileLock, FsError> lock_fd(UniqueFd fd, bool wait) {
  const int operation = LOCK_EX | (wait ? 0 : LOCK_NB);
  while (::flock(fd.get(), operation) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::unexpected(fs_error(FsErrorKind::WouldBlock, errno));
    return std::unexpected(last_error());
  }
  return FileLock(std::move(fd));
}

std::expected<FileLock, FsError> lock_path(const Path& path, const LockFileOptions& options, bool wait) {
  auto fd = open_lock_file(path, options);
  if (!fd) return std::unexpected(fd.error());
  return lock_fd(std::move(*fd), wait);
}

}  // namespace

std::expected<FileLock, FsError> try_lock_exclusive(const Path& path, LockFileOptions options) {
  return lock_path(path, options, false);
}
std::expected<FileLock, FsError> try_lock_exclusive(UniqueFd fd) { return lock_fd(std::move(fd), false); }

std::expected<FileLock, FsError> lock_exclusive(const Path& path, LockFileOptions options) {
  return lock_path(path, options, true);
}
std::expected<FileLock, FsError> lock_exclusive(UniqueFd fd) { return lock_fd(std::move(fd), true); }

}  // namespace korvelin::support::fs
