#pragma once
// Plans, the journal of plan and run budget commands, and task
// customizations, read back with their dependencies brought up to date from
// the dependency tasks as they stand now. None of these opens a transaction:
// they run in their caller's.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/command_result.hpp"
#include "korvelin-application/plan.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

Result<std::vector<PlanView>> list_plans(db::Connection& connection);
Result<bool> plan_exists(db::Connection& connection, std::string_view plan_id);
// NotFound without a row.
Result<PlanView> read_plan(db::Connection& connection, std::string_view plan_id);
Result<void> upsert_plan(db::Connection& connection, const PlanView& plan);

// The journal answers a repeated command id: IdempotencyConflict when the
// stored request differs in any byte, else the stored outcome, read as the
// form the command's kind wrote (a plan's view, or a run budget grant's
// result); an outcome that does not read is CorruptStore.
Result<std::optional<PlanView>> find_customization_command(db::Connection& connection, std::string_view command_id,
                                                           std::string_view request);
Result<std::optional<CommandResult>> find_budget_grant_command(db::Connection& connection,
                                                               std::string_view command_id, std::string_view request);

// Written once, with the task a plan step made.
Result<void> insert_task_customization(db::Connection& connection, std::string_view task_id,
                                       const TaskCustomization& customization);
// None for a task not made from a plan. Each dependency gets its title from
// the plan when stored empty, and its current revision, acceptance and
// satisfaction from the dependency task replayed now.
Result<std::optional<TaskCustomization>> read_task_customization(db::Connection& connection,
                                                                 std::string_view project_id,
                                                                 std::string_view task_id);
// The accepted state of every dependency in order; DependencyUnsatisfied at
// the first one without acceptance.
Result<std::vector<DependencyAcceptance>> task_customization_steps(db::Connection& connection,
                                                                   std::string_view project_id,
                                                                   std::string_view task_id);
Result<void> check_task_customization(db::Connection& connection, std::string_view project_id,
                                      std::string_view task_id);

}  // namespace korvelin::application::sqlite
