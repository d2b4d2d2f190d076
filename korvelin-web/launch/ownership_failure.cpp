#include "korvelin-web/launch/ownership_failure.hpp"

#include "korvelin-support/fs/path.hpp"
#include "korvelin-web/routes/errors.hpp"

namespace korvelin::web::launch {

StartupError explain_ownership_failure(const LaunchConfig& config, const vocab::workspace::WorkspaceError& error,
                                       const WorkspaceBindingCheck& registry_check) {
  const auto workspace_failure = StartupError::workspace(error.message());
  if (error != vocab::workspace::WorkspaceError::OwnerMismatch || !registry_check) return workspace_failure;
  const auto private_dir = support::fs::canonical_path(config.private_state);
  if (!private_dir) return workspace_failure;
  const auto checked = registry_check(private_dir->parent_path() / "project-registry", config.project_id,
                                      config.workspace);
  if (!checked && checked.error() == vocab::CollaborationErrorKind::ProjectWorkspaceConflict) {
    const auto answer = routes::from_lab_error(checked.error());
    return StartupError::reported(answer.code, answer.message);
  }
  return workspace_failure;
}

}  // namespace korvelin::web::launch
