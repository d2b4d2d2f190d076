#pragma once
// Reads of a task's governance records for the engine and the task API:
// Fine rules and grants, dispatch selections, side-effect checks, the command
// that authorized a run, material pages, task pages and session bindings.
// Arguments are checked before the store is touched; records that belong to
// a task are read only after the task itself was found. Nothing is written.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/command_result.hpp"
#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/material_inputs.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/side_effects.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-domain/fine_rules.hpp"

namespace korvelin::application {

// A stored task command: its id, its request text and its result.
struct StoredTaskCommand {
  std::string id;
  std::string request;
  CommandResult result;
  bool operator==(const StoredTaskCommand&) const = default;
};

Result<std::optional<domain::FineRuleGrant>> fine_rule_grant(ApplicationService& service, std::string_view task_id,
                                                              std::string_view authorization_id);
// NotFound for a revision the task never had.
Result<domain::FineToolRules> task_fine_rules(ApplicationService& service, std::string_view task_id,
                                              std::uint32_t revision);
Result<DispatchRule> dispatch_rule_version(ApplicationService& service, const DispatchRuleRef& ref);
Result<std::optional<DispatchSelectionGrant>> run_dispatch_selection(ApplicationService& service,
                                                                     std::string_view task_id,
                                                                     std::string_view run_id);
Result<std::vector<RunSideEffectCheck>> run_side_effect_checks(ApplicationService& service, std::string_view task_id,
                                                               std::string_view run_id);
Result<std::optional<DispatchSelectionGrant>> dispatch_selection_grant(ApplicationService& service,
                                                                       std::string_view task_id,
                                                                       std::string_view authorization_id);
// The Authorize command that authorized the run under this authorization
// and revision; none when the task holds no such live authorization of the
// run's instance naming the run.
Result<std::optional<StoredTaskCommand>> authorization_commands(ApplicationService& service, std::string_view task_id,
                                                                std::string_view run_id, std::uint32_t revision,
                                                                std::string_view authorization_id);
Result<TaskMaterialInputsPage> page_task_material_inputs(ApplicationService& service, std::string_view task_id,
                                                         std::optional<std::string_view> cursor, std::uint16_t limit);
Result<RunMaterialsPage> page_run_materials(ApplicationService& service, std::string_view task_id,
                                            std::string_view run_id, std::optional<std::uint32_t> revision_cursor,
                                            std::uint16_t group_limit, std::optional<std::string_view> output_cursor,
                                            std::uint16_t output_limit);
Result<sqlite::KeysetPage<sqlite::LoadedTask, std::string>> page_task_ids(ApplicationService& service,
                                                                          std::optional<std::string_view> cursor,
                                                                          std::uint16_t limit);
Result<bool> run_has_session_binding(ApplicationService& service, std::string_view task_id, std::string_view run_id);

}  // namespace korvelin::application
