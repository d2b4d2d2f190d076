#pragma once
// The agent-configuration area's start-up: the check of the configuration
// root against the service's other directories, and the shared handle
// through which routes and helpers reach the area. The area is in one of four
// states: not configured (no root), starting, failed or ready.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web {
namespace projects {
class OpenProjects;
}
namespace agents {
class RuntimeState;
}

namespace agent_config {

// Why the background initialization of the area failed; the names are the
// reasons the area's routes report.
enum class InitFailure : std::uint8_t {
  AclUnavailable,            // "acl_unavailable"
  InvalidRoot,               // "invalid_root"
  StorageSchemaUnsupported,  // "storage_schema_unsupported"
  StorageUnavailable,        // "storage_unavailable"
  WorkerUnavailable,         // "worker_unavailable"
};
std::string_view init_failure_name(InitFailure failure);

class AgentConfigService;  // the ready area, built by the initialization

// A value that is set once and then never changes; readers never block.
template <class T>
class SetOnce {
 public:
  // False (and the first value kept) when already set.
  bool set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return false;
    value_ = std::move(value);
    return true;
  }
  std::optional<T> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
};

// The outcome in the initialization slot: the service, or why it failed.
struct InitOutcome {
  std::shared_ptr<const AgentConfigService> service;  // null when failed
  std::optional<InitFailure> failure;
};

// The area's shared handle, held by routes and helpers for the service's
// life: the service-state slot, the OAuth sign-in watches, and the
// initialization slot (absent when no root was configured).
struct StoreHandles {
  std::shared_ptr<SetOnce<std::shared_ptr<projects::OpenProjects>>> service_state =
      std::make_shared<SetOnce<std::shared_ptr<projects::OpenProjects>>>();
  struct OAuthWatchMap {
    std::mutex mutex;
    std::map<std::string, std::uint64_t> generations;
  };
  std::shared_ptr<OAuthWatchMap> oauth_watches = std::make_shared<OAuthWatchMap>();
  std::shared_ptr<SetOnce<InitOutcome>> initialization;  // null: not configured

  // The configuration root and the directories it was checked against.
  std::optional<std::filesystem::path> root;
  std::vector<std::filesystem::path> protected_directories;

  // Fills the service-state slot once; a second call keeps the first state.
  void bind_service_state(std::shared_ptr<projects::OpenProjects> open_projects) const;
};

// Without a root: a handle with nothing configured. With one: the root and
// the workspace, private state and (when given) web directory must all be
// absolute without ".." and none may equal, contain or lie inside the root
// (`InvalidArguments`). The area's background initialization (catalog,
// store, connection checks) fills the initialization slot.
support::Result<std::shared_ptr<StoreHandles>, launch::StartupError> prepare_store(
    const launch::LaunchConfig& config, const std::shared_ptr<agents::RuntimeState>& runtime_state);

}  // namespace agent_config
}  // namespace korvelin::web
