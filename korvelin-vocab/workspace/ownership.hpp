#pragma once
// The ground of workspace ownership: its error kinds and texts, where lock
// files live (one lock directory per owned path under the locks root, named
// by the path's owner key), the guarded file operations every ownership step
// uses, and the owner record `workspace::Binding`. Locks are flock locks of an
// open file that never wait; lock files are always empty; records are small
// compact JSON files written once, never through a link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/lock.hpp"
#include "korvelin-support/json/codec.hpp"
#include "korvelin-support/platform/locations.hpp"

namespace korvelin::vocab::workspace {

namespace fs = support::fs;
using Path = std::filesystem::path;

class WorkspaceError {
 public:
  // Declared order matters: it is the order of the kinds' table.
  enum class Kind : std::uint8_t {
    Io,
    NotAbsolute,
    NotDirectory,
    Overlap,
    AlreadyOwned,
    LinkedPath,
    NeedsReconciliation,
    UnsupportedFormat,
    OwnerMismatch,
    RoleConflict,
    OriginalExists,
    BindingsChanged,
    ForeignBackup,
    RebindNeedsReconciliation,
  };
  using enum Kind;

  // The I/O category within `Io` that callers and this layer branch on.
  enum class IoCategory : std::uint8_t { NotFound, PermissionDenied, AlreadyExists, Other };

  constexpr WorkspaceError(Kind kind) : kind_(kind) {}
  static WorkspaceError from_io(const fs::FsError& error);
  static constexpr WorkspaceError io(IoCategory category) {
    WorkspaceError error(Io);
    error.category_ = category;
    return error;
  }

  Kind kind() const { return kind_; }
  IoCategory io_category() const { return category_; }
  // The kind's fixed English text; every Io category shares one.
  std::string_view message() const;

  bool operator==(const WorkspaceError&) const = default;
  friend constexpr bool operator==(WorkspaceError error, Kind kind) { return error.kind_ == kind; }

 private:
  Kind kind_;
  IoCategory category_ = IoCategory::Other;
};

template <class T>
using Result = std::expected<T, WorkspaceError>;

// The owner record: {format, project, workspace, private_directory}.
struct Binding {
  std::uint32_t format = 1;
  std::string project;
  Path workspace;
  Path private_directory;

  // Members equal; paths component by component.
  bool same_as(const Binding& other) const;
  // Compact JSON; NeedsReconciliation for a path that is not UTF-8.
  Result<std::string> to_json() const;
};

// The stored form of a Binding: paths as their text. Read as an object with
// exactly these members, or as an array in this order.
struct BindingRecord {
  std::uint32_t format = 1;
  std::string project;
  std::string workspace;
  std::string private_directory;
};
const json::Record& describe(json::of<BindingRecord>);

inline constexpr std::size_t kRecordLimit = 65'536;

// The locks root: $KORVELIN_WORKSPACE_LOCKS_DIR when absolute, else the
// per-user data root's "workspace-locks", else $XDG_RUNTIME_DIR's or the
// temporary directory's "korvelin-workspace-locks".
Path locks_root(const platform::EnvLookup& env = platform::process_environment());

// 64 lower-case hex digits: SHA-256 of the canonical path's text (a missing
// tail is appended to its deepest existing ancestor's canonical form).
Result<std::string> owner_key(const Path& path);
Result<Path> lock_directory_path(const Path& locks_root, const Path& path);
// The lock directory of `path` under `root`, created when missing; the root
// is made private on its first use in this process.
Result<Path> prepare_lock_directory_in(const Path& root, const Path& path);
Result<Path> ensure_child_directory(const Path& base, std::string_view name);
Result<Path> existing_absolute_directory(const Path& path);

// None when missing; a link is LinkedPath, a directory NeedsReconciliation, a
// second hard link LinkedPath.
Result<std::optional<fs::UniqueFd>> open_plain_file(const Path& path);
// None when missing; AlreadyOwned when another open file holds the lock; a
// lock file with content is NeedsReconciliation.
Result<std::optional<fs::FileLock>> lock_existing_file(const Path& path);
Result<fs::FileLock> create_and_lock_file(const Path& path);
// Io with AlreadyExists when the file exists; the file is synced.
Result<void> write_new_file(const Path& path, std::string_view bytes);
Result<void> remove_plain_file(const Path& path);
// lab.sqlite and its side files, when present, are plain single-link files.
Result<void> check_task_store_files(const Path& directory);

// The bytes of a plain record file of at most kRecordLimit bytes; `present`
// tells whether there was one.
Result<std::string> read_record_bytes(const Path& path, bool& present);

Result<Binding> parse_binding(std::string_view bytes);
Result<std::optional<Binding>> read_binding_file(const Path& path);
// False when absent, true when present and equal; OwnerMismatch when
// different.
Result<bool> compare_binding_file(const Path& path, const Binding& expected);
Result<void> check_conversation_id(std::string_view id);

}  // namespace korvelin::vocab::workspace
