#pragma once
// Files opened without following links. A symbolic link, a directory or any
// non-regular file in a file's place is refused before anything is read, and a
// hard-linked file is refused unless the caller allows it. Descriptors are
// close-on-exec and owned by UniqueFd.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::support::fs {

// Owns one file descriptor; closing ignores errors (use close() to see them).
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);
  // Closes and reports the outcome (an EINTR still counts as closed).
  std::expected<void, FsError> close();

 private:
  int fd_ = -1;
};

// Which file this is, across opens: equal identities are the same file.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileInfo {
  FileIdentity identity;
  mode_t mode = 0;  // type and permission bits (st_mode)
  std::uint64_t links = 0;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // last modification, nanoseconds since 1970
  uid_t owner = 0;

  bool is_regular() const;
  bool is_directory() const;
  bool is_link() const;
  mode_t permissions() const { return mode & 07777; }
};

enum class EntryType : std::uint8_t { Missing, Regular, Directory, Link, Other };

struct Entry {
  EntryType type = EntryType::Missing;
  FileInfo info;  // meaningful unless Missing
};

// What is at `path`, never following a final link (lstat). A missing path is
// a result, not an error.
std::expected<Entry, FsError> inspect(const Path& path);

std::expected<FileInfo, FsError> file_info(const UniqueFd& fd);

struct PlainFileRules {
  bool single_link = true;  // refuse a file with another hard link (HardLinked)
};

enum class PlainFileState : std::uint8_t { Missing, PlainFile };

// Looks at `path` without opening it: Missing, or a regular file that obeys
// the rules; a link, directory or other type is refused (IsLink, IsDirectory,
// NotRegular, HardLinked). Safe for files that another library holds locks on
// (an open and close of a SQLite file in this process would drop its locks).
std::expected<PlainFileState, FsError> check_plain_file(const Path& path, PlainFileRules rules = {});

// Checks what an open descriptor refers to with the same refusals.
std::expected<FileInfo, FsError> check_plain_handle(const UniqueFd& fd, PlainFileRules rules = {});

// Opens an existing regular file read-only without following links (NotFound
// when it is missing). A FIFO or device is refused without blocking on it.
std::expected<UniqueFd, FsError> open_plain_file(const Path& path, PlainFileRules rules = {});

enum class WriteAccess : std::uint8_t { ReadWrite, Append };

struct OpenedFile {
  UniqueFd fd;
  bool created = false;  // this call created the file
};

// Opens a plain file for writing without following links, creating it with
// exactly `mode` when it is missing (a file created by someone else at the
// same moment is opened instead).
std::expected<OpenedFile, FsError> open_or_create_plain_file(const Path& path, WriteAccess access, mode_t mode,
                                                             PlainFileRules rules = {});

enum class MissingLevels : std::uint8_t { Refuse, Skip };

// `dir` and each of its ancestors up to the root must be a directory that is
// not a link (IsLink, NotDirectory). A missing level is NotFound, or skipped.
std::expected<void, FsError> check_directory_chain(const Path& dir, MissingLevels missing);

enum class Oversize : std::uint8_t {
  Refuse,    // more than `limit` bytes: TooLarge
  Truncate,  // keep the first `limit` bytes
};

// Reads the rest of the file (from its current offset), at most `limit`
// bytes. One byte more is read to notice a larger (or growing) file.
std::expected<std::string, FsError> read_bounded(const UniqueFd& fd, std::size_t limit, Oversize oversize);

// open_plain_file + read_bounded.
std::expected<std::string, FsError> read_file_bounded(const Path& path, std::size_t limit, Oversize oversize,
                                                      PlainFileRules rules = {});

// Writes every byte, retrying interrupted and partial writes; a write that
// makes no progress is ShortWrite.
std::expected<void, FsError> write_all(const UniqueFd& fd, std::string_view bytes);

// Flushes the file's data and metadata to stable storage (fsync).
std::expected<void, FsError> sync_file(const UniqueFd& fd);

// Makes the entries of a directory (a created, renamed or removed name)
// durable. File systems that cannot sync a directory count as success.
std::expected<void, FsError> sync_directory(const Path& dir);

}  // namespace korvelin::support::fs
