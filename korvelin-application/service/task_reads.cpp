#include "korvelin-application/service/task_reads.hpp"

#include <algorithm>

#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/fine_rules.hpp"
#include "korvelin-application/sqlite/material_pages.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::application {

using Kind = ApplicationError::Kind;

namespace {

bool checked_text(std::string_view text) { return vocab::text::check_text(text).has_value(); }

// The task, loaded in a read of its own: NotFound when it does not exist.
Result<domain::task::Task> existing_task(ApplicationService& service, std::string_view task_id) {
  KV_TRY(sqlite::LoadedTask loaded, sqlite::load_task(service.store, task_id));
  return std::move(loaded.task);
}

// The task, which must hold the run.
Result<domain::task::Task> task_with_run(ApplicationService& service, std::string_view task_id,
                                         std::string_view run_id) {
  KV_TRY(domain::task::Task task, existing_task(service, task_id));
  if (task.find_run(run_id) == nullptr) return fail(Kind::NotFound);
  return task;
}

}  // namespace

Result<std::optional<domain::FineRuleGrant>> fine_rule_grant(ApplicationService& service, std::string_view task_id,
                                                              std::string_view authorization_id) {
  KV_TRY_VOID(existing_task(service, task_id));
  return sqlite::read_fine_rule_grant(service.store.connection, task_id, authorization_id);
}

Result<domain::FineToolRules> task_fine_rules(ApplicationService& service, std::string_view task_id,
                                              std::uint32_t revision) {
  KV_TRY(const domain::task::Task task, existing_task(service, task_id));
  const bool known = std::ranges::any_of(task.revisions, [&](const auto& r) { return r.number == revision; });
  if (!known) return fail(Kind::NotFound);
  return sqlite::read_task_fine_rules(service.store.connection, task_id, revision);
}

Result<DispatchRule> dispatch_rule_version(ApplicationService& service, const DispatchRuleRef& ref) {
  KV_TRY_VOID(ref.validate());
  return sqlite::read_dispatch_rule_version(service.store.connection, ref);
}

Result<std::optional<DispatchSelectionGrant>> run_dispatch_selection(ApplicationService& service,
                                                                     std::string_view task_id,
                                                                     std::string_view run_id) {
  if (!vocab::identity::is_valid_id(run_id)) return invalid();
  KV_TRY_VOID(task_with_run(service, task_id, run_id));
  return sqlite::read_run_dispatch_selection(service.store.connection, task_id, run_id);
}

Result<std::vector<RunSideEffectCheck>> run_side_effect_checks(ApplicationService& service, std::string_view task_id,
                                                               std::string_view run_id) {
  if (!vocab::identity::is_valid_id(run_id)) return invalid();
  KV_TRY_VOID(task_with_run(service, task_id, run_id));
  return sqlite::list_run_side_effect_checks(service.store.connection, task_id, run_id);
}

Result<std::optional<DispatchSelectionGrant>> dispatch_selection_grant(ApplicationService& service,
                                                                       std::string_view task_id,
                                                                       std::string_view authorization_id) {
  if (!vocab::identity::is_valid_id(authorization_id)) return invalid();
  KV_TRY_VOID(existing_task(service, task_id));
  return sqlite::read_dispatch_selection_grant(service.store.connection, task_id, authorization_id);
}

Result<std::optional<StoredTaskCommand>> authorization_commands(ApplicationService& service, std::string_view task_id,
                                                                std::string_view run_id, std::uint32_t revision,
                                                                std::string_view authorization_id) {
  if (!checked_text(run_id) || !checked_text(authorization_id)) return invalid();
  KV_TRY(const domain::task::Task task, task_with_run(service, task_id, run_id));
  const domain::task::Run& run = *task.find_run(run_id);
  const domain::task::Authorization* authorization = task.find_authorization(authorization_id);
  if (authorization == nullptr || authorization->revision != revision ||
      authorization->instance_id != run.instance_id || authorization->revoked) {
    return std::optional<StoredTaskCommand>{};
  }
  const auto* target = std::get_if<domain::execution_target::ExistingRun>(&authorization->target);
  const bool names_run = authorization->consumed_by == run.id || (target != nullptr && target->run == run.id);
  if (!names_run) return std::optional<StoredTaskCommand>{};
  KV_TRY(const auto found, sqlite::authorizing_command(service.store, task_id, run_id, revision, authorization_id,
                                                       run.instance_id));
  if (!found) return std::optional<StoredTaskCommand>{};
  KV_TRY(const auto row, sqlite::mapped(service.store.connection.query_one<std::string, std::string>(
                             "SELECT request,result FROM commands WHERE id=?1", found->second)));
  KV_TRY(CommandResult result, sqlite::read_stored<CommandResult>(std::get<1>(row)));
  return std::optional<StoredTaskCommand>{StoredTaskCommand{found->second, std::get<0>(row), std::move(result)}};
}

Result<TaskMaterialInputsPage> page_task_material_inputs(ApplicationService& service, std::string_view task_id,
                                                         std::optional<std::string_view> cursor, std::uint16_t limit) {
  if (limit < 1 || limit > 100 || (cursor && !checked_text(*cursor))) return invalid();
  return sqlite::page_task_material_inputs(service.store, task_id, cursor, limit);
}

Result<RunMaterialsPage> page_run_materials(ApplicationService& service, std::string_view task_id,
                                            std::string_view run_id, std::optional<std::uint32_t> revision_cursor,
                                            std::uint16_t group_limit, std::optional<std::string_view> output_cursor,
                                            std::uint16_t output_limit) {
  if (!checked_text(run_id) || group_limit < 1 || group_limit > 20 || output_limit < 1 || output_limit > 100 ||
      revision_cursor == 0u || (output_cursor && (output_cursor->empty() || output_cursor->size() > 8192))) {
    return invalid();
  }
  return sqlite::page_run_materials(service.store, task_id, run_id, revision_cursor, group_limit, output_cursor,
                                    output_limit);
}

Result<sqlite::KeysetPage<sqlite::LoadedTask, std::string>> page_task_ids(ApplicationService& service,
                                                                          std::optional<std::string_view> cursor,
                                                                          std::uint16_t limit) {
  if (limit < 1 || limit > 256 || (cursor && !checked_text(*cursor))) return invalid();
  return sqlite::page_task_ids(service.store, cursor, limit);
}

Result<bool> run_has_session_binding(ApplicationService& service, std::string_view task_id, std::string_view run_id) {
  if (!checked_text(task_id) || !checked_text(run_id)) return invalid();
  return sqlite::session_binding_exists(service.store.connection, task_id, run_id);
}

}  // namespace korvelin::application
