#pragma once
// The guard that keeps the Lab from starting on half-restored data: a restore
// receipt in `local-restores` that is neither "restored" nor "rolled_back"
// blocks every start on its catalog root until it is settled.
#include <filesystem>

#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/local_backup/error.hpp"

namespace korvelin::web::local_backup {

namespace restore {
// Nothing when no unfinished restore of `catalog_root` is recorded beside it;
// otherwise `local_restore_pending`. Fails closed: a receipt that cannot be
// read is `local_backup_storage`, whatever catalog root it names.
support::Result<void, LocalBackupError> check_no_pending_restore(const std::filesystem::path& catalog_root);
}  // namespace restore

// The start-up guard: the private state directory and the `project-registry`
// directory beside it must be safe paths, and no restore of that registry may
// be pending. The configured private state directory is canonicalised first,
// so a linked home or temporary directory above it is accepted.
support::Result<void, LocalBackupError> check_startup(const launch::LaunchConfig& config);

}  // namespace korvelin::web::local_backup
