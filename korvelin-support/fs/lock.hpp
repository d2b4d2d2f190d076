#pragma once
// Exclusive whole-file locks owned by the open file (flock). Unlike fcntl
// record locks, which belong to the process and vanish when any descriptor of
// the file is closed, a second open of the same file conflicts even within one
// process, and the lock ends only when the lock is released, the last
// descriptor sharing the open file is closed, or the process ends.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <utility>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::support::fs {

enum class LockFileOpen : std::uint8_t {
  CreateIfMissing,  // opened read-write, created empty with `mode` when missing
  ExistingOnly,     // opened read-only; a missing file is NotFound
};

struct LockFileOptions {
  LockFileOpen open = LockFileOpen::CreateIfMissing;
  mode_t mode = 0600;
  PlainFileRules rules{};
};

// A held lock; releasing (or destroying) it unlocks and closes the file.
class FileLock {
 public:
  FileLock() = default;
  explicit FileLock(UniqueFd locked) : fd_(std::move(locked)) {}
  FileLock(FileLock&&) noexcept = default;
  FileLock& operator=(FileLock&& other) noexcept;
  ~FileLock() { release(); }

  bool held() const { return fd_.valid(); }
  const UniqueFd& fd() const { return fd_; }
  // The locked file's size, identity and so on (lock files are expected empty).
  std::expected<FileInfo, FsError> info() const { return file_info(fd_); }
  void release();

 private:
  UniqueFd fd_;
};

// Takes the lock without waiting: WouldBlock when another open file holds it.
std::expected<FileLock, FsError> try_lock_exclusive(const Path& path, LockFileOptions options = {});
std::expected<FileLock, FsError> try_lock_exclusive(UniqueFd fd);

// Waits, without a time limit, until the lock is granted.
std::expected<FileLock, FsError> lock_exclusive(const Path& path, LockFileOptions options = {});
std::expected<FileLock, FsError> lock_exclusive(UniqueFd fd);

}  // namespace korvelin::support::fs
