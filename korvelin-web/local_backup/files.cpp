#include "korvelin-web/local_backup/files.hpp"

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"

namespace korvelin::web::local_backup::files {
namespace {

namespace fs = support::fs;
using support::fail;

// A failure of opening or inspecting, as the backup layer names it.
LocalBackupError from_fs(const fs::FsError& error) {
  if (error.is(fs::FsErrorKind::HardLinked)) return errors::unsafe_path_hard_link();
  return errors::storage();
}

struct Snapshot {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Snapshot&) const = default;
};

support::Result<std::optional<fs::UniqueFd>, LocalBackupError> open_for_read(const Path& path) {
  KV_TRY(Path safe, resolve_safe_path(path));
  auto entry = fs::inspect(safe);
  if (!entry) return fail(errors::storage());
  if (entry->type == fs::EntryType::Missing) return std::optional<fs::UniqueFd>{};
  if (entry->type != fs::EntryType::Regular) return fail(errors::storage());
  auto fd = fs::open_plain_file(safe);
  if (!fd) return fail(from_fs(fd.error()));
  return std::optional<fs::UniqueFd>(std::move(*fd));
}

support::Result<Snapshot, LocalBackupError> snapshot(const fs::UniqueFd& fd) {
  auto info = fs::file_info(fd);
  if (!info) return fail(errors::storage());
  return Snapshot{info->size, info->mtime_ns};
}

}  // namespace

support::Result<Path, LocalBackupError> resolve_safe_path(const Path& path) {
  const std::string& text = path.native();
  if (!fs::is_absolute(text) || fs::has_parent_component(text)) return fail(errors::unsafe_path_not_plain());
  // Every existing level, the path itself included, must not be a link.
  for (Path level = fs::normalize_lexical(text);; level = level.parent_path()) {
    auto entry = fs::inspect(level);
    if (!entry) return fail(errors::storage());
    if (entry->type == fs::EntryType::Link) return fail(errors::unsafe_path_link());
    if (level == level.root_path()) break;
  }
  auto canonical = fs::canonical_allowing_missing(path);
  if (!canonical) return fail(errors::storage());
  return *canonical;
}

support::Result<bool, LocalBackupError> directory_exists(const Path& path) {
  KV_TRY(Path safe, resolve_safe_path(path));
  auto entry = fs::inspect(safe);
  if (!entry) return fail(errors::storage());
  if (entry->type == fs::EntryType::Missing) return false;
  if (entry->type == fs::EntryType::Directory) return true;
  return fail(errors::storage());
}

support::Result<std::optional<std::string>, LocalBackupError> read_stable(const Path& path, std::size_t limit) {
  KV_TRY(auto opened, open_for_read(path));
  if (!opened) return std::optional<std::string>{};
  KV_TRY(Snapshot before, snapshot(*opened));
  if (before.size > limit) return fail(errors::capacity());
  auto bytes = fs::read_bounded(*opened, limit, fs::Oversize::Truncate);
  if (!bytes) return fail(errors::storage());
  KV_TRY(Snapshot after, snapshot(*opened));
  if (after != before || bytes->size() != before.size) return fail(errors::changed());
  KV_TRY(auto reopened, open_for_read(path));
  if (!reopened) return fail(errors::changed());
  KV_TRY(Snapshot again, snapshot(*reopened));
  if (again != before) return fail(errors::changed());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace korvelin::web::local_backup::files
