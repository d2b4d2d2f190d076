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
#include "korvelin-application/execution_snapshot.hpp"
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

// ---- execution grants, run execution, budget grants and turn admissions

// What a run may still do: its budget grants in order, its execution
// snapshot, its turn limit (the last grant's, else the selection grant's,
// else the snapshot's, else none), its admitted turns (pending ones
// included), and whether its dependencies moved on since dispatch.
struct RunExecution {
  std::vector<RunBudgetGrant> budget_grants;
  std::optional<ExecutionSnapshot> snapshot;
  std::optional<std::uint32_t> turn_limit;
  std::uint32_t admitted_turns = 0;
  bool dependencies_changed = false;
  bool budget_exhausted = false;
};

struct PendingTurnAdmission {
  std::string task_id;
  std::string run_id;
  std::string turn_id;
  std::string conversation_store_id;
  bool operator==(const PendingTurnAdmission&) const = default;
};

Result<void> insert_execution_grant(db::Connection& connection, std::string_view task_id,
                                    std::string_view authorization_id, const ExecutionSnapshot& snapshot);
Result<std::optional<ExecutionSnapshot>> read_execution_grant(db::Connection& connection, std::string_view task_id,
                                                              std::string_view authorization_id);
Result<void> insert_run_execution(db::Connection& connection, std::string_view task_id, std::string_view run_id,
                                  const ExecutionSnapshot& snapshot);
Result<void> insert_run_budget_grant(db::Connection& connection, std::string_view task_id, std::string_view run_id,
                                     const RunBudgetGrant& grant);
Result<RunExecution> read_run_execution(db::Connection& connection, std::string_view project_id,
                                        std::string_view task_id, std::string_view run_id);
// Admits a turn of the run as pending against the conversation database
// `conversation_store_id`: a repeat with the same task, run and database
// changes nothing (IdempotencyConflict for another); NotFound for a run the
// task lacks; an unstarted run needs its dependencies accepted; an exhausted
// budget is BudgetExhausted.
Result<void> admit_run_turn(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                            std::string_view run_id, std::string_view turn_id,
                            std::string_view conversation_store_id);
Result<std::vector<PendingTurnAdmission>> pending_turn_admissions(db::Connection& connection);
// Confirms (or with `discard` removes) a pending admission; an unknown turn
// succeeds without effect, one bound elsewhere is IdempotencyConflict.
Result<void> confirm_turn_admission(db::Connection& connection, const PendingTurnAdmission& admission, bool discard);

}  // namespace korvelin::application::sqlite
