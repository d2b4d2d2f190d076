#pragma once
// Open-and-migrate of `lab.sqlite`: decides what the file is (new, an older
// task store, the current one, or something else), builds or migrates it to
// the current layout step by step after a backup copy beside it, proves the
// layout with schema probes and binds the file to its project, all inside one
// immediate transaction, so the file is either fully migrated or untouched.
#include <cstdint>
#include <string_view>

#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite::migration {

inline constexpr std::uint32_t kCurrentVersion = 12;
// "KVLB" read as a big-endian 32-bit integer.
inline constexpr std::uint32_t kApplicationId = db::application_id_of("KVLB");
static_assert(kApplicationId == 0x4B564C42);

// How long the backup's source connection waits for a lock.
inline constexpr std::chrono::milliseconds kBackupBusyTimeout{200};

// Runs on a connection whose foreign keys are on, before WAL is switched on.
// Kinds: UnsupportedSchema, ProjectMismatch, CorruptStore, BackupFailed,
// Busy, Storage. On failure the file is as it was (a backup copy taken in
// this call may remain beside it).
Result<void> open_and_migrate(db::Connection& connection, std::string_view project_id,
                              std::string_view database_path);

// The stored project must be `project_id`, byte for byte (ProjectMismatch);
// no row or a failing query is CorruptStore.
Result<void> check_project(db::Connection& connection, std::string_view project_id);

// The script that builds a file of version 1 (`version` 1) or that takes a
// file from `version` − 1 to `version` (2 to 12; empty for 5 and 6, which
// change only the version). The backfill of version 8 is not part of it.
std::string_view step_script(std::uint32_t version);

}  // namespace korvelin::application::sqlite::migration
