#include "korvelin-web/agent_config/store.hpp"

#include <array>

#include "korvelin-support/fs/path.hpp"

namespace korvelin::web::agent_config {
namespace {

namespace fs = support::fs;
using support::fail;

bool plain_absolute(const std::filesystem::path& path) {
  return fs::is_absolute(path.native()) && !fs::has_parent_component(path.native());
}

}  // namespace

std::string_view init_failure_name(InitFailure failure) {
  constexpr std::array<std::string_view, 5> kNames{"acl_unavailable", "invalid_root", "storage_schema_unsupported",
                                                   "storage_unavailable", "worker_unavailable"};
  return kNames[static_cast<std::size_t>(failure)];
}

void StoreHandles::bind_service_state(std::shared_ptr<projects::OpenProjects> open_projects) const {
  service_state->set(std::move(open_projects));
}

support::Result<std::shared_ptr<StoreHandles>, launch::StartupError> prepare_store(
    const launch::LaunchConfig& config, const std::shared_ptr<agents::RuntimeState>&) {
  auto handles = std::make_shared<StoreHandles>();
  if (!config.agent_config_root) return handles;
  const std::filesystem::path& root = *config.agent_config_root;
  std::vector<std::filesystem::path> protected_directories{config.workspace, config.private_state};
  if (!config.web_dir.empty()) protected_directories.push_back(config.web_dir);
  if (!plain_absolute(root)) return fail(launch::StartupError::InvalidArguments);
  // Paths compare component by component, byte for byte: repeated
  // separators, "." components and a trailing separator do not count.
  for (const auto& directory : protected_directories) {
    if (!plain_absolute(directory)) return fail(launch::StartupError::InvalidArguments);
    if (fs::paths_overlap(root.native(), directory.native())) return fail(launch::StartupError::InvalidArguments);
  }
  handles->root = root;
  handles->protected_directories = std::move(protected_directories);
  handles->initialization = std::make_shared<SetOnce<InitOutcome>>();
  // The background initialization (agent catalog, configuration store,
  // connection checks) is not part of this build: the area reports that its
  // worker could not run rather than staying "starting" for ever.
  handles->initialization->set(InitOutcome{nullptr, InitFailure::WorkerUnavailable});
  return handles;
}

}  // namespace korvelin::web::agent_config
