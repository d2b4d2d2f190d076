#pragma once
// What a refused workspace ownership means for the start-up: a workspace
// bound to another project is reported as the project registry's conflict
// when the registry says so; every other refusal, and every failure on the
// way, is the ownership failure itself.
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "korvelin-vocab/workspace/ownership.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch {

// The project registry's check of a workspace binding: the registry
// directory, the project id and the workspace; "project_workspace_conflict"
// when the registry binds either to something else.
using WorkspaceBindingCheck = std::function<std::expected<void, vocab::CollaborationErrorKind>(
    const std::filesystem::path& registry_dir, std::string_view project_id, const std::filesystem::path& workspace)>;

// `registry_check` empty: no registry can be asked, so the ownership failure
// stands.
StartupError explain_ownership_failure(const LaunchConfig& config, const vocab::workspace::WorkspaceError& error,
                                       const WorkspaceBindingCheck& registry_check);

}  // namespace korvelin::web::launch
