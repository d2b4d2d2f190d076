#include "korvelin-application/sqlite/customization.hpp"

#include <algorithm>
#include <tuple>

#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite {

namespace {

std::unexpected<ApplicationError> corrupt() { return std::unexpected(ApplicationError(ApplicationError::CorruptStore)); }

}  // namespace

Result<std::vector<PlanView>> list_plans(db::Connection& connection) {
  return query_all_stored<PlanView>(connection, "SELECT record FROM plans ORDER BY id");
}

Result<bool> plan_exists(db::Connection& connection, std::string_view plan_id) {
  return mapped(connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM plans WHERE id=?1)", plan_id));
}

Result<PlanView> read_plan(db::Connection& connection, std::string_view plan_id) {
  KV_TRY(std::optional<PlanView> plan, query_stored<PlanView>(connection, "SELECT record FROM plans WHERE id=?1", plan_id));
  if (!plan) return std::unexpected(ApplicationError::NotFound);
  return std::move(*plan);
}

Result<void> upsert_plan(db::Connection& connection, const PlanView& plan) {
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO plans(id,record) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET record=excluded.record", plan.plan_id,
      json::to_text(plan))));
  return {};
}

Result<std::optional<PlanView>> find_customization_command(db::Connection& connection, std::string_view command_id,
                                                           std::string_view request) {
  return customization_journal(connection).find<PlanView>(command_id, request);
}

Result<std::optional<CommandResult>> find_budget_grant_command(db::Connection& connection,
                                                               std::string_view command_id, std::string_view request) {
  return customization_journal(connection).find<CommandResult>(command_id, request);
}

Result<void> insert_task_customization(db::Connection& connection, std::string_view task_id,
                                       const TaskCustomization& customization) {
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO task_customizations(task_id,record) VALUES(?1,?2)", task_id,
                                        json::to_text(customization))));
  return {};
}

Result<std::optional<TaskCustomization>> read_task_customization(db::Connection& connection,
                                                                 std::string_view project_id,
                                                                 std::string_view task_id) {
  KV_TRY(std::optional<TaskCustomization> stored,
         query_stored<TaskCustomization>(connection, "SELECT record FROM task_customizations WHERE task_id=?1", task_id));
  if (!stored) return std::optional<TaskCustomization>{};
  TaskCustomization customization = std::move(*stored);
  std::optional<PlanView> plan;  // read once, for the first dependency stored without a title
  for (DependencyView& dependency : customization.dependencies) {
    if (dependency.title.empty()) {
      if (!plan) {
        KV_TRY(PlanView read, read_plan(connection, customization.plan_id));
        plan.emplace(std::move(read));
      }
      const auto& steps = plan->definition.steps;
      const auto step = std::ranges::find(steps, dependency.step_id, &StepDefinition::step_id);
      if (step == steps.end()) return corrupt();
      dependency.title = step->title;
    }
    KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, dependency.task_id));
    const domain::task::Task& task = loaded.task;
    dependency.current_revision = task.current_revision();
    const bool accepted =
        task.acceptance && std::ranges::any_of(task.reviews, [&](const auto& review) { return review.id == *task.acceptance; });
    dependency.satisfied = accepted;
    dependency.acceptance_id = accepted ? task.acceptance : std::nullopt;
  }
  return std::optional<TaskCustomization>{std::move(customization)};
}

Result<std::vector<DependencyAcceptance>> task_customization_steps(db::Connection& connection,
                                                                   std::string_view project_id,
                                                                   std::string_view task_id) {
  KV_TRY(std::optional<TaskCustomization> customization, read_task_customization(connection, project_id, task_id));
  std::vector<DependencyAcceptance> acceptances;
  if (!customization) return acceptances;
  for (const DependencyView& dependency : customization->dependencies) {
    if (!dependency.acceptance_id) return std::unexpected(ApplicationError::DependencyUnsatisfied);
    acceptances.push_back(DependencyAcceptance{dependency.task_id, dependency.current_revision, *dependency.acceptance_id});
  }
  return acceptances;
}

Result<void> check_task_customization(db::Connection& connection, std::string_view project_id,
                                      std::string_view task_id) {
  KV_TRY_VOID(task_customization_steps(connection, project_id, task_id));
  return {};
}

namespace {

// The admission already recorded for a turn, held against the one asked for.
Result<bool> known_admission(db::Connection& connection, std::string_view task_id, std::string_view run_id,
                             std::string_view turn_id, std::string_view conversation_store_id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string, std::optional<std::string>>(
                       "SELECT task_id,run_id,conversation_store_id FROM run_turn_admissions WHERE turn_id=?1",
                       turn_id)));
  if (!row) return false;
  const auto& [stored_task, stored_run, stored_store] = *row;
  if (stored_task != task_id || stored_run != run_id || (stored_store && *stored_store != conversation_store_id)) {
    return std::unexpected(ApplicationError::IdempotencyConflict);
  }
  return true;
}

}  // namespace

Result<void> insert_execution_grant(db::Connection& connection, std::string_view task_id,
                                    std::string_view authorization_id, const ExecutionSnapshot& snapshot) {
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO execution_grants(task_id,authorization,record) VALUES(?1,?2,?3)",
                                        task_id, authorization_id, json::to_text(snapshot))));
  return {};
}

Result<std::optional<ExecutionSnapshot>> read_execution_grant(db::Connection& connection, std::string_view task_id,
                                                              std::string_view authorization_id) {
  return query_stored<ExecutionSnapshot>(
      connection, "SELECT record FROM execution_grants WHERE task_id=?1 AND authorization=?2", task_id,
      authorization_id);
}

Result<void> insert_run_execution(db::Connection& connection, std::string_view task_id, std::string_view run_id,
                                  const ExecutionSnapshot& snapshot) {
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO run_execution(task_id,run_id,record) VALUES(?1,?2,?3)", task_id,
                                        run_id, json::to_text(snapshot))));
  return {};
}

Result<void> insert_run_budget_grant(db::Connection& connection, std::string_view task_id, std::string_view run_id,
                                     const RunBudgetGrant& grant) {
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO run_budget_grants(task_id,run_id,command_id,record) VALUES(?1,?2,?3,?4)", task_id, run_id,
      grant.command_id, json::to_text(grant))));
  return {};
}

Result<RunExecution> read_run_execution(db::Connection& connection, std::string_view project_id,
                                        std::string_view task_id, std::string_view run_id) {
  RunExecution execution;
  KV_TRY(execution.snapshot,
         query_stored<ExecutionSnapshot>(connection, "SELECT record FROM run_execution WHERE task_id=?1 AND run_id=?2",
                                         task_id, run_id));
  KV_TRY(const std::optional<DispatchSelectionGrant> selection,
         read_run_dispatch_selection(connection, task_id, run_id));
  KV_TRY(execution.budget_grants,
         query_all_stored<RunBudgetGrant>(
             connection, "SELECT record FROM run_budget_grants WHERE task_id=?1 AND run_id=?2 ORDER BY seq", task_id,
             run_id));
  KV_TRY(execution.admitted_turns,
         mapped(connection.query_one<std::uint32_t>(
             "SELECT count(*) FROM run_turn_admissions WHERE task_id=?1 AND run_id=?2", task_id, run_id)));
  if (!execution.budget_grants.empty()) {
    execution.turn_limit = execution.budget_grants.back().new_limit;
  } else if (selection && selection->approval.selection.per_run_max_turns) {
    execution.turn_limit = selection->approval.selection.per_run_max_turns;
  } else if (execution.snapshot) {
    execution.turn_limit = execution.snapshot->per_run_max_turns;
  }
  if (execution.snapshot) {
    auto current = task_customization_steps(connection, project_id, task_id);
    if (!current && current.error() != ApplicationError::DependencyUnsatisfied) {
      return std::unexpected(current.error());
    }
    execution.dependencies_changed = !current || *current != execution.snapshot->dependencies;
  }
  execution.budget_exhausted = execution.turn_limit && execution.admitted_turns >= *execution.turn_limit;
  return execution;
}

Result<void> admit_run_turn(db::Connection& connection, std::string_view project_id, std::string_view task_id,
                            std::string_view run_id, std::string_view turn_id,
                            std::string_view conversation_store_id) {
  KV_TRY(const bool repeated, known_admission(connection, task_id, run_id, turn_id, conversation_store_id));
  if (repeated) return {};
  KV_TRY(const LoadedTask loaded, replay_task(connection, project_id, task_id));
  const domain::task::Run* run = loaded.task.find_run(run_id);
  if (run == nullptr) return std::unexpected(ApplicationError::NotFound);
  // Once the run has started, its dependencies no longer hold its turns back.
  if (!run->started) KV_TRY_VOID(check_task_customization(connection, project_id, task_id));
  KV_TRY(const RunExecution execution, read_run_execution(connection, project_id, task_id, run_id));
  if (execution.budget_exhausted) return std::unexpected(ApplicationError::BudgetExhausted);
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO run_turn_admissions(turn_id,task_id,run_id,pending_conversation,conversation_store_id) "
      "VALUES(?1,?2,?3,?4,?5)",
      turn_id, task_id, run_id, 1, conversation_store_id)));
  return {};
}

Result<std::vector<PendingTurnAdmission>> pending_turn_admissions(db::Connection& connection) {
  KV_TRY(auto rows, mapped(connection.query_all<std::string, std::string, std::string, std::string>(
                        "SELECT task_id,run_id,turn_id,conversation_store_id FROM run_turn_admissions WHERE "
                        "pending_conversation=1 ORDER BY turn_id")));
  std::vector<PendingTurnAdmission> admissions;
  admissions.reserve(rows.size());
  for (auto& [task, run, turn, store] : rows) {
    admissions.push_back(PendingTurnAdmission{std::move(task), std::move(run), std::move(turn), std::move(store)});
  }
  return admissions;
}

Result<void> confirm_turn_admission(db::Connection& connection, const PendingTurnAdmission& admission, bool discard) {
  KV_TRY(const bool known, known_admission(connection, admission.task_id, admission.run_id, admission.turn_id,
                                           admission.conversation_store_id));
  if (!known) return {};
  KV_TRY_VOID(mapped(connection.execute(
      discard ? "DELETE FROM run_turn_admissions WHERE turn_id=?1 AND pending_conversation=1 AND "
                "conversation_store_id=?2"
              : "UPDATE run_turn_admissions SET pending_conversation=0 WHERE turn_id=?1 AND pending_conversation=1 "
                "AND conversation_store_id=?2",
      admission.turn_id, admission.conversation_store_id)));
  return {};
}

}  // namespace korvelin::application::sqlite
