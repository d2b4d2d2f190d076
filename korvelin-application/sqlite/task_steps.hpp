#pragma once
// Tasks are event-sourced: every accepted command is one numbered step
// holding the command and the acting principal, and a task is only ever
// rebuilt by replaying its steps through the same domain operations that
// accepted them. The `tasks` row keeps the version, the step count and the
// projection, which the replay compares byte for byte.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application::sqlite {

// A task with the version its caller passes back as the expected version of
// its next append.
struct LoadedTask {
  domain::task::Task task;
  std::uint64_t version = 0;
};

// Writes a step of `task` (already changed in memory), or with no command
// only a new version and projection; answers the new version (1 for a new
// task, whose expected version is 0 and whose command is its Create).
// VersionConflict when the stored version moved on; the caller's transaction
// is left to roll back on any failure.
Result<std::uint64_t> append_task_step(WriteTransaction& transaction, const domain::task::Task& task,
                                       std::uint64_t expected_version, const std::optional<domain::Command>& command,
                                       const domain::Principal& principal);

// Rebuilds a task on `connection` inside the caller's transaction and checks
// every stored fact about it: NotFound without a row, UnsupportedSchema for a
// step format other than 1, CorruptStore for anything else that does not
// hold (numbering, decoding, project, authorization, operation, projection,
// counts).
Result<LoadedTask> replay_task(db::Connection& connection, std::string_view project_id, std::string_view task_id);
Result<LoadedTask> replay_task(TaskStore& store, std::string_view task_id);

// The replay inside a read transaction of its own.
Result<LoadedTask> load_task(TaskStore& store, std::string_view task_id);

Result<bool> task_exists(WriteTransaction& transaction, std::string_view task_id);

}  // namespace korvelin::application::sqlite
