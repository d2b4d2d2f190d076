#include "korvelin-application/sqlite/task_steps.hpp"

#include <limits>
#include <tuple>
#include <unordered_set>

#include "korvelin-application/command_application.hpp"
#include "korvelin-application/sqlite/fine_rules.hpp"
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-domain/task_projection.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::application::sqlite {

namespace {

constexpr std::int64_t kStepFormat = 1;

std::unexpected<ApplicationError> corrupt() { return std::unexpected(ApplicationError(ApplicationError::CorruptStore)); }

// The task that a stored Create step makes, checked as live creation checks
// it; any refusal is damage to the store.
Result<domain::task::Task> task_from_create(std::string_view project_id, std::string_view task_id,
                                            const domain::Command& command, const domain::Principal& principal) {
  const auto* create = std::get_if<domain::command::Create>(&command);
  if (create == nullptr || !vocab::identity::check(task_id)) return corrupt();
  if (create->coordinator && !vocab::identity::check(*create->coordinator)) return corrupt();
  auto requirements = records::requirements_from_input(create->requirements);
  if (!requirements) return corrupt();
  domain::task::Task task = domain::task::Task::create(std::string(project_id), std::string(task_id),
                                                       create->coordinator, std::move(*requirements));
  if (!records::authorize_principal(principal.role, task, command)) return corrupt();
  return task;
}

// Each run this step adds receives the inputs selected for its revision:
// its run materials (once) and its input group.
Result<void> record_new_run_inputs(WriteTransaction& transaction, const domain::task::Task& task,
                                   const std::unordered_set<std::string>& runs_before) {
  db::Connection& connection = transaction.connection();
  for (const domain::task::Run& run : task.runs) {
    if (runs_before.contains(run.id)) continue;
    KV_TRY(const bool recorded, mapped(connection.query_one<bool>(
                                    "SELECT EXISTS(SELECT 1 FROM run_material_inputs WHERE task_id=?1 AND run_id=?2)",
                                    task.id, run.id)));
    if (recorded) continue;
    KV_TRY(const auto selection, read_task_material_inputs(connection, task.id, run.dispatched_revision));
    RunMaterials materials{run.id, run.dispatched_revision, {}, {}};
    for (const MaterialRef& ref : selection.second) {
      KV_TRY(MaterialInput input, material_input_from_ref(connection, ref));
      materials.inputs.push_back(std::move(input));
    }
    KV_TRY_VOID(mapped(connection.execute("INSERT INTO run_material_inputs(task_id,run_id,record) VALUES(?1,?2,?3)",
                                          task.id, run.id, json::to_text(materials))));
    KV_TRY_VOID(insert_run_material_input_group(transaction, task.id, run.id, run.dispatched_revision));
  }
  return {};
}

}  // namespace

Result<std::uint64_t> append_task_step(WriteTransaction& transaction, const domain::task::Task& task,
                                       std::uint64_t expected_version, const std::optional<domain::Command>& command,
                                       const domain::Principal& principal) {
  db::Connection& connection = transaction.connection();
  const std::string projection = domain::task::projection_text(task);
  std::uint64_t version = 1;
  std::unordered_set<std::string> runs_before;
  if (expected_version != 0) {
    // The stored task must still replay: what it is now decides which runs
    // this step adds.
    KV_TRY(const LoadedTask stored, replay_task(connection, transaction.project_id(), task.id));
    for (const domain::task::Run& run : stored.task.runs) runs_before.insert(run.id);
    if (expected_version >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected(ApplicationError::InvalidInput);
    }
    version = expected_version + 1;
    KV_TRY(const std::uint64_t changed,
           mapped(connection.execute(
               "UPDATE tasks SET version=?1,steps=steps+?2,projection=?3 WHERE id=?4 AND version=?5", version,
               command ? 1 : 0, projection, task.id, expected_version)));
    if (changed != 1) return std::unexpected(ApplicationError::VersionConflict);
  } else {
    KV_TRY_VOID(mapped(connection.execute("INSERT INTO tasks(id,version,steps,projection) VALUES(?1,1,1,?2)",
                                          task.id, projection)));
  }
  if (command) {
    KV_TRY(const std::int64_t seq, mapped(connection.query_one<std::int64_t>("SELECT steps FROM tasks WHERE id=?1",
                                                                             task.id)));
    KV_TRY_VOID(mapped(connection.execute(
        "INSERT INTO task_steps(task_id,seq,format,operation,principal) VALUES(?1,?2,1,?3,?4)", task.id, seq,
        json::to_text(*command), principal.write_json())));
    KV_TRY_VOID(write_task_fine_rules(connection, task, *command));
  }
  KV_TRY_VOID(record_new_run_inputs(transaction, task, runs_before));
  if (command) {
    // An authorization for a run that exists already brings that run the
    // inputs of the authorized revision.
    if (const auto* authorize = std::get_if<domain::command::Authorize>(&*command)) {
      if (const auto* target = std::get_if<domain::execution_target::ExistingRun>(&authorize->target)) {
        KV_TRY_VOID(insert_run_material_input_group(transaction, task.id, target->run, authorize->revision));
      }
    }
  }
  return version;
}

Result<LoadedTask> replay_task(db::Connection& connection, std::string_view project_id, std::string_view task_id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::uint64_t, std::uint64_t, std::string>(
                       "SELECT version,steps,projection FROM tasks WHERE id=?1", task_id)));
  if (!row) return std::unexpected(ApplicationError::NotFound);
  const auto& [version, steps, projection] = *row;

  KV_TRY(db::StatementHandle statement,
         mapped(connection.prepare("SELECT seq,format,operation,principal FROM task_steps WHERE task_id=?1 ORDER BY seq")));
  KV_TRY_VOID(mapped(statement->bind_all(task_id)));
  std::uint64_t previous = 0;
  std::optional<domain::task::Task> task;
  while (true) {
    KV_TRY(const bool has_row, mapped(statement->step()));
    if (!has_row) break;
    KV_TRY(auto step, mapped(statement->row<std::int64_t, std::int64_t, std::string, std::string>()));
    const auto& [seq, format, operation, principal_text] = step;
    if (format != kStepFormat) return std::unexpected(ApplicationError::UnsupportedSchema);
    if (seq < 0 || static_cast<std::uint64_t>(seq) != previous + 1) return corrupt();
    auto command = json::from_text<domain::Command>(operation);
    if (!command) return corrupt();
    auto principal = domain::Principal::from_json(principal_text);
    if (!principal || principal->project != project_id) return corrupt();
    if (!task) {
      KV_TRY(domain::task::Task created, task_from_create(project_id, task_id, *command, *principal));
      task.emplace(std::move(created));
    } else if (!records::authorize_principal(principal->role, *task, *command) ||
               !records::apply_command(*task, *command, *principal)) {
      return corrupt();
    }
    previous = static_cast<std::uint64_t>(seq);
  }
  if (!task || previous != steps) return corrupt();
  if (domain::task::projection_text(*task) != projection) return corrupt();
  if (version < steps) return corrupt();
  return LoadedTask{std::move(*task), version};
}

Result<LoadedTask> replay_task(TaskStore& store, std::string_view task_id) {
  return replay_task(store.connection, store.project_id, task_id);
}

Result<LoadedTask> load_task(TaskStore& store, std::string_view task_id) {
  return in_read_transaction(store, [&](db::Connection& connection) {
    return replay_task(connection, store.project_id, task_id);
  });
}

Result<bool> task_exists(WriteTransaction& transaction, std::string_view task_id) {
  return mapped(transaction.connection().query_one<bool>("SELECT EXISTS(SELECT 1 FROM tasks WHERE id=?1)", task_id));
}

}  // namespace korvelin::application::sqlite
