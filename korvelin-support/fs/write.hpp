#pragma once
// Writing files so that readers never see half a record: new files are created
// exclusively (never through a link), replacements go through a randomly named
// temporary file beside the target that is synced and renamed into place, and
// a failed write removes what it created. Modes are set exactly, whatever the
// process umask.
#include <sys/types.h>

#include <expected>
#include <functional>
#include <span>
#include <string_view>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::support::fs {

// Creates a new regular file open for writing, with exactly `mode`.
// AlreadyExists when anything is at the path, a dangling link included.
std::expected<UniqueFd, FsError> create_new_file(const Path& path, mode_t mode = 0600);

// Creates a new file holding `bytes`, synced together with its directory.
// When a step after the creation fails, the file is removed again.
std::expected<void, FsError> write_new_file(const Path& path, std::string_view bytes, mode_t mode = 0600);

struct AtomicWrite {
  // The temporary name is prefix + 32 random hex digits + suffix, in the
  // target's directory (e.g. "web-record-" and ""). Neither may hold '/'.
  std::string_view temp_prefix{};
  std::string_view temp_suffix{};
  mode_t mode = 0600;
  // false: the target must not exist, checked atomically by the final rename
  // (AlreadyExists); an existing file is never replaced.
  bool replace = true;
  bool refuse_link_target = true;         // a symbolic link at the target: IsLink
  bool refuse_hard_linked_target = true;  // a target with another hard link: HardLinked
  // A last check of the caller's, run after the data are synced and before the
  // rename; its failure is returned and the temporary file removed.
  std::function<std::expected<void, FsError>()> before_rename{};
};

// Replaces (or creates) `target` with `bytes`: temporary file created new,
// written, synced, renamed over the target, then the directory synced. A
// directory or other non-regular file at the target is always refused. On
// any failure the target is as it was and the temporary file is gone, with
// one exception: a failed sync of the directory after the rename is still
// reported, though the new content is then in place.
std::expected<void, FsError> write_atomic(const Path& target, std::string_view bytes, const AtomicWrite& options);

// Removes a plain file (rules as check_plain_file); a missing file is success.
std::expected<void, FsError> remove_plain_file(const Path& path, PlainFileRules rules = {});

// Removes `path` only when it is still the plain file holding exactly
// `expected` (a file someone replaced or changed is left alone). Gives whether
// it removed the file; a missing file gives false.
std::expected<bool, FsError> remove_if_content(const Path& path, std::string_view expected);

// True when `name` is one of write_atomic's temporary names for this prefix
// and suffix: prefix + 32 lower-case hex digits + suffix, nothing else.
bool is_temporary_name(std::string_view name, std::string_view temp_prefix, std::string_view temp_suffix = {});

// One name form of write_atomic's temporaries: its prefix and suffix.
struct TemporaryNameForm {
  std::string_view temp_prefix;
  std::string_view temp_suffix{};
};

// A process killed between creating and renaming its temporary file leaves it
// behind for good. Removes, directly inside `dir` (read once), the regular
// files whose names are write_atomic temporaries of one of `forms`; links,
// directories and every other name are left alone, and `dir` itself must not
// be a link. Gives how many files it removed. Call it only while the caller
// owns `dir` (no other writer can be between create and rename there).
std::expected<std::size_t, FsError> remove_leftover_temporaries(const Path& dir,
                                                                std::span<const TemporaryNameForm> forms);

}  // namespace korvelin::support::fs
