#include "korvelin-vocab/workspace/owner_locks.hpp"

#include <array>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::vocab::workspace {
namespace {

// Nothing may be at `path` (looked at without following a link): an entry is
// RoleConflict.
Result<void> require_absent(const Path& path) {
  const auto entry = fs::inspect(path);
  if (!entry) return std::unexpected(WorkspaceError::from_io(entry.error()));
  if (entry->type != fs::EntryType::Missing) return std::unexpected(WorkspaceError::RoleConflict);
  return {};
}

Result<bool> present(const Path& path) {
  const auto entry = fs::inspect(path);
  if (!entry) return std::unexpected(WorkspaceError::from_io(entry.error()));
  return entry->type != fs::EntryType::Missing;
}

// The conversation marker: the binding of a conversation directory.
struct ConversationBinding {
  std::uint32_t format = 1;
  std::string project;
  std::string conversation;
  std::string workspace;
  std::string private_directory;  // the conversation directory itself
};

using json::table::field;
constexpr json::Field conversation_fields[] = {
    field<&ConversationBinding::format>("format"),
    field<&ConversationBinding::project>("project"),
    field<&ConversationBinding::conversation>("conversation"),
    field<&ConversationBinding::workspace>("workspace"),
    field<&ConversationBinding::private_directory>("private_directory"),
};
constexpr json::Record conversation_table{"ConversationBinding", conversation_fields, json::Unknown::refuse};

const json::Record& describe(json::of<ConversationBinding>) { return conversation_table; }

}  // namespace

OwnerLocks::~OwnerLocks() {
  workspace_lock.release();
  private_lock.release();
}

ConversationLock::~ConversationLock() {
  conversation_lock.release();
  owner.reset();
}

Result<std::shared_ptr<OwnerLocks>> acquire_owner_locks(const Path& workspace_path, const Path& private_path,
                                                        const std::string& project) {
  return acquire_owner_locks(workspace_path, private_path, project, locks_root());
}

Result<std::shared_ptr<OwnerLocks>> acquire_owner_locks(const Path& workspace_path, const Path& private_path,
                                                        const std::string& project, const Path& root) {
  // 1, 2. Both directories, apart from each other.
  auto w = existing_absolute_directory(workspace_path);
  if (!w) return std::unexpected(w.error());
  auto p = existing_absolute_directory(private_path);
  if (!p) return std::unexpected(p.error());
  if (fs::paths_overlap(w->native(), p->native())) return std::unexpected(WorkspaceError::Overlap);
  // 3. The expected record.
  const Binding expected{1, project, *w, *p};
  auto expected_json = expected.to_json();
  if (!expected_json || expected_json->size() > kRecordLimit) {
    return std::unexpected(WorkspaceError::NeedsReconciliation);
  }
  // 4, 5. The workspace lock: a second owner stops here.
  auto lock_dir = prepare_lock_directory_in(root, *w);
  if (!lock_dir) return std::unexpected(lock_dir.error());
  auto workspace_lock = create_and_lock_file(*lock_dir / "owner.lock");
  if (!workspace_lock) return std::unexpected(workspace_lock.error());
  // 6. The older layout's lock inside the workspace.
  auto legacy_lock = lock_existing_file(*w / ".korvelin-owner.lock");
  if (!legacy_lock) return std::unexpected(legacy_lock.error());
  // 7. A service that uses P as its workspace holds P's own lock directory.
  auto private_lock_dir = lock_directory_path(root, *p);
  if (!private_lock_dir) return std::unexpected(private_lock_dir.error());
  auto role_probe = lock_existing_file(*private_lock_dir / "owner.lock");
  if (!role_probe) return std::unexpected(role_probe.error());
  // 8. P bound as somebody's workspace.
  auto private_owned = present(*private_lock_dir / "owner.json");
  if (!private_owned) return std::unexpected(private_owned.error());
  if (*private_owned) return std::unexpected(WorkspaceError::RoleConflict);
  // 9. P in the older layout as a workspace.
  auto legacy_record_in_p = present(*p / ".korvelin-owner.json");
  if (!legacy_record_in_p) return std::unexpected(legacy_record_in_p.error());
  if (*legacy_record_in_p) {
    auto probe = lock_existing_file(*p / ".korvelin-owner.lock");
    if (!probe) return std::unexpected(probe.error());
    return std::unexpected(WorkspaceError::RoleConflict);
  }
  // 10. The private lock.
  auto private_lock = create_and_lock_file(*p / ".korvelin-owner.lock");
  if (!private_lock) return std::unexpected(private_lock.error());
  // 11. Records of other roles.
  for (const auto& other_role : {*w / ".korvelin-private.json", *p / ".korvelin-owner.json",
                                 *w / ".korvelin-conversation.json", *p / ".korvelin-conversation.json"}) {
    if (auto absent = require_absent(other_role); !absent) return std::unexpected(absent.error());
  }
  // 12. The task store's files are plain.
  if (auto store = check_task_store_files(*p); !store) return std::unexpected(store.error());
  // 13. Every record present is ours.
  auto owner_record = compare_binding_file(*lock_dir / "owner.json", expected);
  if (!owner_record) return std::unexpected(owner_record.error());
  auto legacy_record = compare_binding_file(*w / ".korvelin-owner.json", expected);
  if (!legacy_record) return std::unexpected(legacy_record.error());
  auto private_record = compare_binding_file(*p / ".korvelin-private.json", expected);
  if (!private_record) return std::unexpected(private_record.error());
  // 14. The missing records.
  if (!*owner_record) {
    if (auto written = write_new_file(*lock_dir / "owner.json", *expected_json); !written) {
      return std::unexpected(written.error());
    }
  }
  if (!*private_record) {
    if (auto written = write_new_file(*p / ".korvelin-private.json", *expected_json); !written) {
      return std::unexpected(written.error());
    }
  }
  // 15. Retire the older layout.
  if (*legacy_record) {
    if (auto removed = remove_plain_file(*w / ".korvelin-owner.json"); !removed) return std::unexpected(removed.error());
  }
  if (*legacy_lock) {
    (*legacy_lock)->release();
    if (auto removed = remove_plain_file(*w / ".korvelin-owner.lock"); !removed) return std::unexpected(removed.error());
  }
  // 16. The probe of step 7 goes when it leaves scope.
  auto owner = std::make_shared<OwnerLocks>();
  owner->project = project;
  owner->workspace = *w;
  owner->private_directory = *p;
  owner->workspace_lock = std::move(*workspace_lock);
  owner->private_lock = std::move(*private_lock);
  return owner;
}

Result<std::unique_ptr<ConversationLock>> acquire_conversation_lock(std::shared_ptr<OwnerLocks> owner,
                                                                    std::string_view conversation,
                                                                    const Path& root) {
  if (auto id = check_conversation_id(conversation); !id) return std::unexpected(id.error());
  auto conversations = ensure_child_directory(owner->private_directory, "conversations");
  if (!conversations) return std::unexpected(conversations.error());
  auto d = ensure_child_directory(*conversations, conversation);
  if (!d) return std::unexpected(d.error());
  auto dl = lock_directory_path(root, *d);
  if (!dl) return std::unexpected(dl.error());
  auto role_probe = lock_existing_file(*dl / "owner.lock");
  if (!role_probe) return std::unexpected(role_probe.error());
  auto bound = present(*dl / "owner.json");
  if (!bound) return std::unexpected(bound.error());
  if (*bound) return std::unexpected(WorkspaceError::RoleConflict);
  auto lock = create_and_lock_file(*d / ".korvelin-owner.lock");
  if (!lock) return std::unexpected(lock.error());
  for (const auto& other_role : {*d / ".korvelin-owner.json", *d / ".korvelin-private.json"}) {
    if (auto absent = require_absent(other_role); !absent) return std::unexpected(absent.error());
  }
  if (auto store = check_task_store_files(*d); !store) return std::unexpected(store.error());

  const ConversationBinding expected{1, owner->project, std::string(conversation), owner->workspace.native(),
                                     d->native()};
  const Path marker = *d / ".korvelin-conversation.json";
  bool marker_present = false;
  auto bytes = read_record_bytes(marker, marker_present);
  if (!bytes) return std::unexpected(bytes.error());
  if (!marker_present) {
    for (const auto* text : {&expected.project, &expected.workspace, &expected.private_directory}) {
      if (!support::utf8::valid(*text)) return std::unexpected(WorkspaceError::NeedsReconciliation);
    }
    if (auto written = write_new_file(marker, json::to_text(expected)); !written) {
      return std::unexpected(written.error());
    }
  } else {
    auto stored = json::from_text<ConversationBinding>(*bytes);
    if (!stored) return std::unexpected(WorkspaceError::NeedsReconciliation);
    if (stored->format != 1 || stored->project != expected.project || stored->conversation != expected.conversation ||
        !fs::same_path(stored->workspace, expected.workspace) ||
        !fs::same_path(stored->private_directory, expected.private_directory)) {
      return std::unexpected(WorkspaceError::OwnerMismatch);
    }
  }
  auto result = std::make_unique<ConversationLock>();
  result->directory = *d;
  result->owner = std::move(owner);
  result->conversation_lock = std::move(*lock);
  return result;
}

Result<std::optional<Binding>> read_owner_binding(const Path& workspace_path, const Path& root) {
  if (!fs::is_absolute(workspace_path.native())) return std::unexpected(WorkspaceError::NotAbsolute);
  auto lock_dir = lock_directory_path(root, workspace_path);
  if (!lock_dir) return std::unexpected(lock_dir.error());
  auto binding = read_binding_file(*lock_dir / "owner.json");
  if (!binding) return std::unexpected(binding.error());
  if (!*binding) {
    binding = read_binding_file(workspace_path / ".korvelin-owner.json");
    if (!binding) return std::unexpected(binding.error());
    if (!*binding) return std::optional<Binding>();
  }
  const Binding& record = **binding;
  if (!fs::is_absolute(record.workspace.native()) || !fs::is_absolute(record.private_directory.native())) {
    return std::unexpected(WorkspaceError::NeedsReconciliation);
  }
  if (fs::paths_overlap(record.workspace.native(), record.private_directory.native())) {
    return std::unexpected(WorkspaceError::Overlap);
  }
  if (!vocab::identity::check(record.project)) return std::unexpected(WorkspaceError::NeedsReconciliation);
  return binding;
}

}  // namespace korvelin::vocab::workspace
