#include "korvelin-vocab/workspace/ownership.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/fs/private.hpp"
#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/sha256.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::vocab::workspace {
namespace {

constexpr std::array<std::string_view, 14> kMessages{
    "workspace ownership operation failed",
    "workspace and private directories must be absolute",
    "workspace and private state must be existing directories",
    "private state must not overlap the shared workspace",
    "another Lab owner already holds this workspace",
    "Lab ownership or session metadata must not use linked paths",
    "workspace ownership metadata requires reconciliation",
    "workspace ownership format is not supported",
    "workspace is bound to a different project or private directory",
    "directory is already bound to a different Lab role",
    "the original workspace still exists; close and move it before rebinding",
    "Lab bindings changed after the workspace rebind preview",
    "this rebind backup belongs to another operation",
    "workspace rebind originals or manifest require reconciliation",
};

using json::table::field;
constexpr json::Field binding_fields[] = {
    field<&BindingRecord::format>("format"),
    field<&BindingRecord::project>("project"),
    field<&BindingRecord::workspace>("workspace"),
    field<&BindingRecord::private_directory>("private_directory"),
};
constexpr json::Record binding_table{"Binding", binding_fields, json::Unknown::refuse};

// Locks roots whose mode this process has already restricted.
std::mutex protected_roots_mutex;
std::set<std::string> protected_roots;

// The refusals of a file that must be plain, in this layer's kinds.
WorkspaceError plain_file_error(const fs::FsError& error) {
  switch (error.kind) {
    case fs::FsErrorKind::IsLink:
    case fs::FsErrorKind::HardLinked:
      return WorkspaceError::LinkedPath;
    case fs::FsErrorKind::IsDirectory:
    case fs::FsErrorKind::NotRegular:
      return WorkspaceError::NeedsReconciliation;
    case fs::FsErrorKind::WouldBlock:
      return WorkspaceError::AlreadyOwned;
    default:
      return WorkspaceError::from_io(error);
  }
}

}  // namespace

const json::Record& describe(json::of<BindingRecord>) { return binding_table; }

WorkspaceError WorkspaceError::from_io(const fs::FsError& error) {
  switch (error.kind) {
    case fs::FsErrorKind::NotFound: return io(IoCategory::NotFound);
    case fs::FsErrorKind::PermissionDenied:
    case fs::FsErrorKind::NotOwned: return io(IoCategory::PermissionDenied);
    case fs::FsErrorKind::AlreadyExists: return io(IoCategory::AlreadyExists);
    default: return io(IoCategory::Other);
  }
}

std::string_view WorkspaceError::message() const { return kMessages[static_cast<std::size_t>(kind_)]; }

bool Binding::same_as(const Binding& other) const {
  return format == other.format && project == other.project &&
         fs::same_path(workspace.native(), other.workspace.native()) &&
         fs::same_path(private_directory.native(), other.private_directory.native());
}

Result<std::string> Binding::to_json() const {
  if (!support::utf8::valid(project) || !support::utf8::valid(workspace.native()) ||
      !support::utf8::valid(private_directory.native())) {
    return std::unexpected(WorkspaceError::NeedsReconciliation);
  }
  return json::to_text(BindingRecord{format, project, workspace.native(), private_directory.native()});
}

Path locks_root(const platform::EnvLookup& env) {
  if (const auto dir = env("KORVELIN_WORKSPACE_LOCKS_DIR"); dir && fs::is_absolute(*dir)) return Path(*dir);
  if (const auto root = platform::korvelin_data_root(env)) return *root / "workspace-locks";
  if (const auto runtime = platform::runtime_directory(env)) return *runtime / "korvelin-workspace-locks";
  Path temp = platform::temp_directory(env);
  if (auto canonical = fs::canonical_path(temp)) temp = std::move(*canonical);
  return temp / "korvelin-workspace-locks";
}

Result<std::string> owner_key(const Path& path) {
  if (!fs::is_absolute(path.native())) return std::unexpected(WorkspaceError::NotAbsolute);
  auto canonical = fs::canonical_allowing_missing(path);
  Path resolved;
  if (canonical) {
    resolved = std::move(*canonical);
  } else if (canonical.error().is(fs::FsErrorKind::InvalidInput) || canonical.error().is(fs::FsErrorKind::NotFound)) {
    resolved = path;  // a form that cannot be resolved is keyed as given
  } else {
    return std::unexpected(WorkspaceError::from_io(canonical.error()));
  }
  std::string text = resolved.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return support::sha256_hex(text);
}

Result<Path> lock_directory_path(const Path& root, const Path& path) {
  if (!fs::is_absolute(root.native()) || !fs::is_absolute(path.native())) {
    return std::unexpected(WorkspaceError::NotAbsolute);
  }
  auto key = owner_key(path);
  if (!key) return std::unexpected(key.error());
  return root / *key;
}

Result<Path> prepare_lock_directory_in(const Path& root, const Path& path) {
  if (!fs::is_absolute(root.native()) || !fs::is_absolute(path.native())) {
    return std::unexpected(WorkspaceError::NotAbsolute);
  }
  auto key = owner_key(path);
  if (!key) return std::unexpected(key.error());
  auto entry = fs::inspect(root);
  if (!entry) return std::unexpected(WorkspaceError::from_io(entry.error()));
  bool created = false;
  if (entry->type == fs::EntryType::Missing) {
    if (auto made = fs::create_private_directories(root); !made) {
      return std::unexpected(made.error().is(fs::FsErrorKind::IsLink) ? WorkspaceError(WorkspaceError::LinkedPath)
                                                                       : WorkspaceError::from_io(made.error()));
    }
    created = true;
    entry = fs::inspect(root);
    if (!entry) return std::unexpected(WorkspaceError::from_io(entry.error()));
  }
  if (entry->type == fs::EntryType::Link) return std::unexpected(WorkspaceError::LinkedPath);
  if (entry->type != fs::EntryType::Directory) return std::unexpected(WorkspaceError::NotDirectory);
  auto canonical_root = fs::canonical_path(root);
  if (!canonical_root) return std::unexpected(WorkspaceError::from_io(canonical_root.error()));
  {
    std::lock_guard lock(protected_roots_mutex);
    if (created || !protected_roots.contains(canonical_root->native())) {
      if (auto made_private = fs::protect_private_directory(*canonical_root); !made_private) {
        const auto kind = made_private.error().kind;
        if (kind == fs::FsErrorKind::IsLink || kind == fs::FsErrorKind::NotDirectory ||
            kind == fs::FsErrorKind::NotFound) {
          return std::unexpected(WorkspaceError::LinkedPath);
        }
        return std::unexpected(WorkspaceError::io(WorkspaceError::IoCategory::Other));
      }
      protected_roots.insert(canonical_root->native());
    }
  }
  return ensure_child_directory(*canonical_root, *key);
}

Result<Path> ensure_child_directory(const Path& base, std::string_view name) {
  const Path child = base / std::string(name);
  if (::mkdir(child.c_str(), fs::kPrivateDirectoryMode) != 0 && errno != EEXIST) {
    return std::unexpected(WorkspaceError::from_io(fs::last_error()));
  }
  const auto entry = fs::inspect(child);
  if (!entry) return std::unexpected(WorkspaceError::from_io(entry.error()));
  if (entry->type == fs::EntryType::Link) return std::unexpected(WorkspaceError::LinkedPath);
  if (entry->type != fs::EntryType::Directory) return std::unexpected(WorkspaceError::NotDirectory);
  auto canonical = fs::canonical_path(child);
  if (!canonical) return std::unexpected(WorkspaceError::from_io(canonical.error()));
  // The base is canonical, so a child that resolves elsewhere went through
  // something that is not a plain directory.
  if (!fs::same_path(canonical->native(), child.native())) return std::unexpected(WorkspaceError::LinkedPath);
  return *canonical;
}

Result<Path> existing_absolute_directory(const Path& path) {
  if (!fs::is_absolute(path.native())) return std::unexpected(WorkspaceError::NotAbsolute);
  auto canonical = fs::canonical_path(path);
  if (!canonical) return std::unexpected(WorkspaceError::from_io(canonical.error()));
  std::error_code ec;
  if (!std::filesystem::is_directory(*canonical, ec)) return std::unexpected(WorkspaceError::NotDirectory);
  return *canonical;
}

Result<std::optional<fs::UniqueFd>> open_plain_file(const Path& path) {
  auto fd = fs::open_plain_file(path, fs::PlainFileRules{.single_link = true});
  if (!fd) {
    if (fd.error().is(fs::FsErrorKind::NotFound)) return std::optional<fs::UniqueFd>();
    return std::unexpected(plain_file_error(fd.error()));
  }
  return std::optional<fs::UniqueFd>(std::move(*fd));
}

Result<std::optional<fs::FileLock>> lock_existing_file(const Path& path) {
  auto opened = open_plain_file(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::optional<fs::FileLock>();
  const auto info = fs::file_info(**opened);
  if (!info) return std::unexpected(WorkspaceError::from_io(info.error()));
  if (info->size != 0) return std::unexpected(WorkspaceError::NeedsReconciliation);
  auto lock = fs::try_lock_exclusive(std::move(**opened));
  if (!lock) return std::unexpected(plain_file_error(lock.error()));
  return std::optional<fs::FileLock>(std::move(*lock));
}

Result<fs::FileLock> create_and_lock_file(const Path& path) {
  if (auto probe = open_plain_file(path); !probe) return std::unexpected(probe.error());
  auto lock = fs::try_lock_exclusive(path, fs::LockFileOptions{});
  if (!lock) return std::unexpected(plain_file_error(lock.error()));
  const auto info = lock->info();
  if (!info) return std::unexpected(WorkspaceError::from_io(info.error()));
  if (info->size != 0) return std::unexpected(WorkspaceError::NeedsReconciliation);
  return std::move(*lock);
}

Result<void> write_new_file(const Path& path, std::string_view bytes) {
  if (auto written = fs::write_new_file(path, bytes, fs::kPrivateFileMode); !written) {
    return std::unexpected(WorkspaceError::from_io(written.error()));
  }
  return {};
}

Result<void> remove_plain_file(const Path& path) {
  auto opened = open_plain_file(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return {};
  opened->reset();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(WorkspaceError::from_io(fs::last_error()));
  return {};
}

Result<void> check_task_store_files(const Path& directory) {
  for (const char* name : {"lab.sqlite", "lab.sqlite-wal", "lab.sqlite-shm", "lab.sqlite-journal"}) {
    // Looked at without opening: an open and close in this process would
    // drop SQLite's own locks on a store that is in use.
    if (auto state = fs::check_plain_file(directory / name, fs::PlainFileRules{.single_link = true}); !state) {
      return std::unexpected(plain_file_error(state.error()));
    }
  }
  return {};
}

Result<Binding> parse_binding(std::string_view bytes) {
  if (bytes.size() > kRecordLimit) return std::unexpected(WorkspaceError::NeedsReconciliation);
  auto record = json::from_text<BindingRecord>(bytes);
  if (!record) return std::unexpected(WorkspaceError::NeedsReconciliation);
  if (record->format != 1) return std::unexpected(WorkspaceError::UnsupportedFormat);
  return Binding{1, std::move(record->project), Path(std::move(record->workspace)),
                 Path(std::move(record->private_directory))};
}

Result<std::string> read_record_bytes(const Path& path, bool& present) {
  present = false;
  auto opened = open_plain_file(path);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return std::string();
  present = true;
  const auto info = fs::file_info(**opened);
  if (!info) return std::unexpected(WorkspaceError::from_io(info.error()));
  if (info->size > kRecordLimit) return std::unexpected(WorkspaceError::NeedsReconciliation);
  auto bytes = fs::read_bounded(**opened, kRecordLimit, fs::Oversize::Refuse);
  if (!bytes) {
    if (bytes.error().is(fs::FsErrorKind::TooLarge)) return std::unexpected(WorkspaceError::NeedsReconciliation);
    return std::unexpected(WorkspaceError::from_io(bytes.error()));
  }
  return std::move(*bytes);
}

Result<std::optional<Binding>> read_binding_file(const Path& path) {
  bool present = false;
  auto bytes = read_record_bytes(path, present);
  if (!bytes) return std::unexpected(bytes.error());
  if (!present) return std::optional<Binding>();
  auto binding = parse_binding(*bytes);
  if (!binding) return std::unexpected(binding.error());
  return std::optional<Binding>(std::move(*binding));
}

Result<bool> compare_binding_file(const Path& path, const Binding& expected) {
  auto stored = read_binding_file(path);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return false;
  if (!(*stored)->same_as(expected)) return std::unexpected(WorkspaceError::OwnerMismatch);
  return true;
}

Result<void> check_conversation_id(std::string_view id) {
  if (id.empty() || id.size() > 128 || id == "default") return std::unexpected(WorkspaceError::NeedsReconciliation);
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return std::unexpected(WorkspaceError::NeedsReconciliation);
  }
  return {};
}

}  // namespace korvelin::vocab::workspace
