#pragma once
// The one failure vocabulary of the file layer. A kind says what went wrong in
// terms callers branch on; the errno is kept only for diagnostics. Each caller
// maps FsError into its own kinds with one function of its own.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin::support::fs {

enum class FsErrorKind : std::uint8_t {
  NotFound,           // the path (or a level of it) does not exist
  AlreadyExists,      // create-new or no-replace rename met an existing entry
  PermissionDenied,   // EACCES / EPERM
  IsLink,             // a symbolic link where a file or directory is expected
  IsDirectory,        // a directory where a file is expected
  NotDirectory,       // something else where a directory is expected
  NotRegular,         // a FIFO, socket or device where a regular file is expected
  HardLinked,         // a regular file with more than one hard link
  TooLarge,           // a bounded read found more than its limit
  WouldBlock,         // a non-waiting lock is held through another open file
  NotOwned,           // not owned by the current user
  InvalidInput,       // a malformed path or argument (relative, "..", NUL byte, no file name)
  ShortWrite,         // a write made less progress than asked
  RandomUnavailable,  // no random bytes for a temporary name
  Io,                 // any other failure of the system
};

struct FsError {
  FsErrorKind kind = FsErrorKind::Io;
  int sys_errno = 0;  // 0 when the failure is not a failed system call

  bool is(FsErrorKind k) const { return kind == k; }
  bool operator==(const FsError&) const = default;
};

// Classifies the errno of a failed system call.
FsError error_from_errno(int err);
// The current errno, classified.
FsError last_error();

inline FsError fs_error(FsErrorKind kind, int err = 0) { return FsError{kind, err}; }

// snake_case name of a kind, e.g. "hard_linked".
std::string_view kind_name(FsErrorKind kind);
// "hard_linked" or "io (errno 5: Input/output error)": for logs and test output.
std::string describe(const FsError& error);

}  // namespace korvelin::support::fs
