#pragma once
// Ownership of a workspace and its private state directory for one service
// (and of a conversation directory below it): a non-waiting lock on each, a
// record that binds workspace, private directory and project together and
// refuses any other combination, and refusal of directories that already
// serve another role. Ownership lasts while the returned locks live.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-vocab/workspace/ownership.hpp"

namespace korvelin::vocab::workspace {

// Shared by every holder; the last one to let go releases the workspace lock,
// then the private lock.
struct OwnerLocks {
  std::string project;
  Path workspace;          // canonical
  Path private_directory;  // canonical
  fs::FileLock workspace_lock;
  fs::FileLock private_lock;

  ~OwnerLocks();
};

struct ConversationLock {
  Path directory;  // canonical: <private>/conversations/<id>
  std::shared_ptr<OwnerLocks> owner;
  fs::FileLock conversation_lock;

  ~ConversationLock();
};

// Takes ownership of `workspace` and `private_directory` (any absolute form)
// for `project`. The locks live under `locks_root`.
Result<std::shared_ptr<OwnerLocks>> acquire_owner_locks(const Path& workspace, const Path& private_directory,
                                                        const std::string& project, const Path& locks_root);
// The same under workspace::locks_root().
Result<std::shared_ptr<OwnerLocks>> acquire_owner_locks(const Path& workspace, const Path& private_directory,
                                                        const std::string& project);

Result<std::unique_ptr<ConversationLock>> acquire_conversation_lock(std::shared_ptr<OwnerLocks> owner,
                                                                    std::string_view conversation,
                                                                    const Path& locks_root);

// The binding a workspace's records name, without locking or writing.
Result<std::optional<Binding>> read_owner_binding(const Path& workspace, const Path& locks_root);

}  // namespace korvelin::vocab::workspace
