#include "korvelin-application/sqlite/customization.hpp"

#include <algorithm>
#include <tuple>

#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite {

namespace {

std::unexpected<ApplicationError> corrupt() { return std::unexpected(ApplicationError(ApplicationError::CorruptStore)); }

template <class T>
Result<T> read_record(std::string_view text) {
  auto record = json::from_text<T>(text);
  if (!record) return corrupt();
  return std::move(*record);
}

// The stored outcome's text of a journalled command with this request.
Result<std::optional<std::string>> journalled_result(db::Connection& connection, std::string_view command_id,
                                                     std::string_view request) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string>(
                       "SELECT request,result FROM customization_commands WHERE id=?1", command_id)));
  if (!row) return std::optional<std::string>{};
  if (std::get<0>(*row) != request) return std::unexpected(ApplicationError::IdempotencyConflict);
  return std::optional<std::string>{std::move(std::get<1>(*row))};
}

template <class T>
Result<std::optional<T>> find_journalled(db::Connection& connection, std::string_view command_id,
                                         std::string_view request) {
  KV_TRY(std::optional<std::string> text, journalled_result(connection, command_id, request));
  if (!text) return std::optional<T>{};
  KV_TRY(T result, read_record<T>(*text));
  return std::optional<T>{std::move(result)};
}

}  // namespace

Result<std::vector<PlanView>> list_plans(db::Connection& connection) {
  KV_TRY(const std::vector<std::string> records,
         mapped(connection.query_all<std::string>("SELECT record FROM plans ORDER BY id")));
  std::vector<PlanView> plans;
  plans.reserve(records.size());
  for (const std::string& record : records) {
    KV_TRY(PlanView plan, read_record<PlanView>(record));
    plans.push_back(std::move(plan));
  }
  return plans;
}

Result<bool> plan_exists(db::Connection& connection, std::string_view plan_id) {
  return mapped(connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM plans WHERE id=?1)", plan_id));
}

Result<PlanView> read_plan(db::Connection& connection, std::string_view plan_id) {
  KV_TRY(auto record, mapped(connection.query_optional<std::string>("SELECT record FROM plans WHERE id=?1", plan_id)));
  if (!record) return std::unexpected(ApplicationError::NotFound);
  return read_record<PlanView>(*record);
}

Result<void> upsert_plan(db::Connection& connection, const PlanView& plan) {
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO plans(id,record) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET record=excluded.record", plan.plan_id,
      json::to_text(plan))));
  return {};
}

Result<std::optional<PlanView>> find_customization_command(db::Connection& connection, std::string_view command_id,
                                                           std::string_view request) {
  return find_journalled<PlanView>(connection, command_id, request);
}

Result<std::optional<CommandResult>> find_budget_grant_command(db::Connection& connection,
                                                               std::string_view command_id, std::string_view request) {
  return find_journalled<CommandResult>(connection, command_id, request);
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
  KV_TRY(auto record, mapped(connection.query_optional<std::string>(
                          "SELECT record FROM task_customizations WHERE task_id=?1", task_id)));
  if (!record) return std::optional<TaskCustomization>{};
  KV_TRY(TaskCustomization customization, read_record<TaskCustomization>(*record));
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

}  // namespace korvelin::application::sqlite
