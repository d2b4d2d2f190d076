#include "korvelin-application/service/material_input_commands.hpp"

#include <limits>
#include <variant>

#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/materials.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::application::materials {

namespace role = domain::role;
using Kind = ApplicationError::Kind;

namespace {

Result<void> check_editor(const domain::Principal& principal, const domain::task::Task& task) {
  if (std::holds_alternative<role::User>(principal.role)) return {};
  const auto* coordinator = std::get_if<role::Coordinator>(&principal.role);
  if (coordinator == nullptr || task.coordinator_id != coordinator->instance) return fail(Kind::Forbidden);
  return {};
}

}  // namespace

std::string task_inputs_command_request(std::string_view task_id, std::uint64_t expected_task_version,
                                        std::uint64_t expected_inputs_version, const std::vector<MaterialRef>& refs,
                                        const domain::Principal& principal) {
  return sqlite::RequestText()
      .text(task_id)
      .number(expected_task_version)
      .number(expected_inputs_version)
      .written(json::to_text(refs))
      .written(principal.write_json())
      .finish();
}

Result<TaskMaterials> set_task_material_inputs(ApplicationService& service, std::string_view caller_key,
                                               std::string_view command_id, std::string_view task_id,
                                               std::uint64_t expected_task_version,
                                               std::uint64_t expected_inputs_version, std::vector<MaterialRef> refs) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(task_id)) return invalid();
  KV_TRY_VOID(validate_id_list(refs));
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  const std::string request =
      task_inputs_command_request(task_id, expected_task_version, expected_inputs_version, refs, principal);

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  const sqlite::CommandJournal journal = sqlite::material_journal(connection);
  KV_TRY(std::optional<TaskMaterials> stored, journal.find<TaskMaterials>(command_id, request));
  if (stored) return std::move(*stored);

  KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), task_id));
  const domain::task::Task& task = loaded.task;
  KV_TRY_VOID(check_editor(principal, task));
  if (loaded.version != expected_task_version) return fail(Kind::VersionConflict);
  if (!task.current_revision_is_free()) return fail(Kind::InvalidTransition);
  const std::uint32_t revision = task.current_revision();
  KV_TRY(const auto current, sqlite::read_task_material_inputs(connection, task_id, revision));
  if (static_cast<std::uint64_t>(current.first) != expected_inputs_version) return fail(Kind::VersionConflict);
  for (const MaterialRef& ref : refs) {
    KV_TRY_VOID(sqlite::read_material_version(connection, ref.material_id, ref.version));
  }
  if (expected_inputs_version >= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid();
  }
  KV_TRY_VOID(sqlite::upsert_task_material_inputs(transaction, task_id, revision,
                                                  static_cast<std::int64_t>(expected_inputs_version + 1), refs));
  KV_TRY(TaskMaterials view, sqlite::check_task_material_inputs(connection, service.project_id(), task_id));
  KV_TRY_VOID(journal.record(command_id, request, view));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return view;
}

Result<MaterialInputGroup> update_run_material_inputs(ApplicationService& service, std::string_view caller_key,
                                                      std::string_view task_id, std::string_view run_id,
                                                      std::uint32_t revision, std::string_view turn_id,
                                                      const std::optional<std::vector<MaterialRef>>& refs) {
  if (refs) KV_TRY_VOID(validate_id_list(*refs));
  if (!vocab::identity::is_valid_id(turn_id)) return invalid();
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  const auto* instance = std::get_if<role::Instance>(&principal.role);
  if (instance == nullptr) return fail(Kind::Forbidden);

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), task_id));
  const domain::task::Run* run = loaded.task.find_run(run_id);
  if (run == nullptr) return fail(Kind::NotFound);
  if (run->instance_id != instance->instance || !run->live() || revision != run->covered_revision()) {
    return fail(Kind::Forbidden);
  }
  KV_TRY_VOID(sqlite::update_run_material_input_group(transaction, task_id, run_id, revision, turn_id, refs));
  KV_TRY(std::optional<MaterialInputGroup> group,
         sqlite::run_material_input_groups(connection, service.project_id(), task_id, run_id, revision));
  if (!group) return fail(Kind::NotFound);
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return std::move(*group);
}

Result<void> rewrite_run_material_input_group(ApplicationService& service, std::string_view task_id,
                                              std::string_view run_id, std::uint32_t revision,
                                              std::string_view turn_id) {
  if (!vocab::identity::is_valid_id(turn_id)) return invalid();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY_VOID(sqlite::update_run_material_input_group(transaction, task_id, run_id, revision, turn_id, std::nullopt));
  return sqlite::commit(std::move(transaction));
}

}  // namespace korvelin::application::materials
