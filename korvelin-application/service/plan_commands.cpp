#include "korvelin-application/service/plan_commands.hpp"

#include <algorithm>
#include <set>
#include <variant>

#include "korvelin-application/command_application.hpp"
#include "korvelin-application/execution_intent.hpp"
#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application::customization {

namespace pc = plan_command;
namespace role = domain::role;
using Kind = ApplicationError::Kind;

namespace {

constexpr std::string_view plan_create_prefix = "plan-create-";

std::string plan_create_command_id(std::string_view task_id) {
  return std::string(plan_create_prefix) + std::string(task_id);
}

bool materializes(const PlanCommand& command) {
  return std::holds_alternative<pc::Materialize>(command) || std::holds_alternative<pc::MaterializeWithRules>(command);
}

const std::vector<PlanTask>* plan_tasks(const PlanCommand& command) {
  if (const auto* m = std::get_if<pc::Materialize>(&command)) return &m->tasks;
  if (const auto* m = std::get_if<pc::MaterializeWithRules>(&command)) return &m->tasks;
  return nullptr;
}

const std::optional<std::string>* plan_coordinator(const PlanCommand& command) {
  if (const auto* m = std::get_if<pc::Materialize>(&command)) return &m->coordinator;
  if (const auto* m = std::get_if<pc::MaterializeWithRules>(&command)) return &m->coordinator;
  return nullptr;
}

// The checks made before the principal is known: the ids (InvalidPlan), and
// the task command id every materialized step derives, which must still be
// an id the journal takes (InvalidInput).
Result<void> check_ids(std::string_view command_id, std::string_view plan_id, const PlanCommand& command) {
  if (!check_plan_identifier(command_id) || !check_plan_identifier(plan_id)) return invalid_plan();
  if (const auto* tasks = plan_tasks(command)) {
    for (const PlanTask& task : *tasks) {
      if (task.task_id.size() <= vocab::identity::max_id_bytes &&
          plan_create_command_id(task.task_id).size() > vocab::identity::max_id_bytes) {
        return invalid();
      }
    }
  }
  return {};
}

// Who may issue which variant. A coordinator is named by its instance id,
// the id tasks and plans record as their coordinator.
Result<void> check_role(const domain::Principal& principal, const PlanCommand& command) {
  if (std::holds_alternative<role::User>(principal.role)) return {};
  const auto* coordinator = std::get_if<role::Coordinator>(&principal.role);
  if (coordinator == nullptr) return fail(Kind::Forbidden);
  if (const auto* create = std::get_if<pc::Create>(&command); create != nullptr && create->template_ref) {
    return fail(Kind::Forbidden);
  }
  if (const auto* named = plan_coordinator(command); named != nullptr && *named != coordinator->instance) {
    return fail(Kind::Forbidden);
  }
  return {};
}

std::optional<std::string> coordinator_id(const domain::Principal& principal) {
  if (const auto* coordinator = std::get_if<role::Coordinator>(&principal.role)) return coordinator->instance;
  return std::nullopt;
}

Result<void> check_prepared(const PlanView& plan) {
  KV_TRY_VOID(validate_plan(plan.definition));
  const auto& roles = plan.definition.roles;
  for (const auto& [role_id, instance_id] : plan.role_bindings) {
    if (std::ranges::find(roles, role_id, &RoleDefinition::role_id) == roles.end()) return invalid_plan();
    if (!check_plan_identifier(instance_id)) return invalid_plan();
  }
  return {};
}

const PlanTask* task_of_step(const std::vector<PlanTask>& tasks, std::string_view step_id) {
  const auto it = std::ranges::find(tasks, step_id, &PlanTask::step_id);
  return it == tasks.end() ? nullptr : &*it;
}

// Makes one task per step, in definition order, with its create command
// journalled, its customization and, where a rule is named, its first
// execution policy.
Result<void> materialize(ApplicationService& service, sqlite::WriteTransaction& transaction, PlanView& plan,
                         const domain::Principal& principal, const std::optional<std::string>& coordinator,
                         std::vector<PlanTask> tasks, const std::map<std::string, DispatchRuleRef>* rule_refs) {
  auto& connection = transaction.connection();
  const PlanDefinition& definition = plan.definition;
  const auto& steps = definition.steps;
  if (rule_refs != nullptr) {
    for (const auto& [step_id, ref] : *rule_refs) {
      if (std::ranges::find(steps, step_id, &StepDefinition::step_id) == steps.end()) return invalid_plan();
      KV_TRY_VOID(ref.validate());
      KV_TRY_VOID(sqlite::read_dispatch_rule_version(connection, ref));
    }
  }
  for (const RoleDefinition& role : definition.roles) {
    if (!plan.role_bindings.contains(role.role_id)) return invalid_plan();
  }
  if (tasks.size() != steps.size()) return invalid_plan();
  std::set<std::string_view> step_ids;
  std::set<std::string_view> task_ids;
  for (const PlanTask& task : tasks) {
    if (!check_plan_identifier(task.task_id)) return invalid_plan();
    if (!step_ids.insert(task.step_id).second || !task_ids.insert(task.task_id).second) return invalid_plan();
    if (!vocab::text::check_text(task.task_id)) return invalid();
    KV_TRY(const bool exists, sqlite::task_exists(transaction, task.task_id));
    if (exists) return invalid_plan();
  }
  for (const StepDefinition& step : steps) {
    const PlanTask* task = task_of_step(tasks, step.step_id);
    if (task == nullptr) return invalid_plan();
    if (coordinator && !vocab::identity::check(*coordinator)) return invalid();
    KV_TRY(domain::task::Requirements requirements, records::requirements_from_input(step.requirements));
    const domain::task::Task created =
        domain::task::Task::create(service.project_id(), task->task_id, coordinator, std::move(requirements));
    const domain::Command create = domain::command::Create{coordinator, step.requirements};
    KV_TRY_VOID(check_policy(service, principal, std::cref(create)));
    KV_TRY_VOID(sqlite::append_task_step(transaction, created, 0, create, principal));
    if (rule_refs != nullptr) {
      if (const auto rule = rule_refs->find(step.step_id); rule != rule_refs->end()) {
        KV_TRY_VOID(sqlite::insert_task_execution_policy(
            connection, task->task_id,
            TaskExecutionPolicy{"1", rule->second, 0, step.execution.per_run_max_turns, std::nullopt}));
      }
    }
    const sqlite::TaskCommandRequest request{plan_create_command_id(task->task_id), task->task_id, 0, create};
    KV_TRY_VOID(sqlite::insert_command(transaction, request, principal));
    KV_TRY_VOID(sqlite::record_command_result(transaction, request, principal, CommandResult{1, std::nullopt, {}}));

    const auto role = std::ranges::find(definition.roles, step.role_id, &RoleDefinition::role_id);
    if (role == definition.roles.end()) return invalid_plan();
    TaskCustomization customization{plan.plan_id, plan.version,        step.step_id,   plan.template_ref,
                                    *role,        plan.role_bindings.at(role->role_id), step.review_policy,
                                    step.execution, {}};
    for (const std::string& dependency : step.depends_on) {
      const PlanTask* depended = task_of_step(tasks, dependency);
      const auto depended_step = std::ranges::find(steps, dependency, &StepDefinition::step_id);
      if (depended == nullptr || depended_step == steps.end()) return invalid_plan();
      customization.dependencies.push_back(
          DependencyView{depended->task_id, dependency, depended_step->title, 1, false, std::nullopt});
    }
    KV_TRY_VOID(sqlite::insert_task_customization(connection, task->task_id, customization));
  }
  plan.tasks = std::move(tasks);
  plan.state = PlanState::materialized;
  return {};
}

Result<void> record_and_commit(sqlite::WriteTransaction transaction, std::string_view command_id,
                               std::string_view request, const PlanView& plan) {
  KV_TRY_VOID(sqlite::customization_journal(transaction.connection()).record(command_id, request, plan));
  return sqlite::commit(std::move(transaction));
}

}  // namespace

Result<std::string> plan_command_request_text(std::string_view plan_id, std::uint64_t expected_version,
                                              const PlanCommand& command, const domain::Principal& principal) {
  auto command_text = json::try_to_text(command);
  if (!command_text) return invalid();
  return sqlite::stored_request_text(plan_id, expected_version, *command_text, principal.write_json());
}

Result<PlanView> execute_plan_command(ApplicationService& service, std::string_view caller_key,
                                      std::string_view command_id, std::string_view plan_id,
                                      std::uint64_t expected_version, PlanCommand command) {
  KV_TRY_VOID(check_ids(command_id, plan_id, command));
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  KV_TRY_VOID(check_role(principal, command));
  KV_TRY(const std::string request, plan_command_request_text(plan_id, expected_version, command, principal));

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(std::optional<PlanView> stored,
         sqlite::customization_journal(connection).find<PlanView>(command_id, request));
  if (stored) return std::move(*stored);

  PlanView plan;
  if (auto* create = std::get_if<pc::Create>(&command)) {
    KV_TRY(const bool exists, sqlite::plan_exists(connection, plan_id));
    if (expected_version != 0 || exists) return fail(Kind::VersionConflict);
    if (create->template_ref) KV_TRY_VOID(validate_template_ref(*create->template_ref));
    plan = PlanView{std::string(plan_id),          "1", PlanState::draft, std::move(create->template_ref),
                    std::move(create->definition), std::move(create->role_bindings), {}, coordinator_id(principal)};
  } else {
    KV_TRY(plan, sqlite::read_plan(connection, plan_id));
    if (materializes(command) && plan.state == PlanState::materialized) {
      // The user repeating a materialization gets the plan as it stands.
      if (!std::holds_alternative<role::User>(principal.role)) return fail(Kind::InvalidTransition);
      KV_TRY_VOID(record_and_commit(std::move(transaction), command_id, request, plan));
      return plan;
    }
    KV_TRY(const std::uint64_t stored_version, vocab::records::parse_plain_version_text(plan.version));
    if (stored_version != expected_version) return fail(Kind::VersionConflict);
    if (plan.state == PlanState::materialized) return fail(Kind::InvalidTransition);
    KV_TRY(plan.version, vocab::records::format_next_version(expected_version));
    if (auto* update = std::get_if<pc::Update>(&command)) {
      plan.definition = std::move(update->definition);
      plan.role_bindings = std::move(update->role_bindings);
    }
  }
  KV_TRY_VOID(check_prepared(plan));
  if (auto* m = std::get_if<pc::Materialize>(&command)) {
    KV_TRY_VOID(materialize(service, transaction, plan, principal, m->coordinator, std::move(m->tasks), nullptr));
  } else if (auto* r = std::get_if<pc::MaterializeWithRules>(&command)) {
    KV_TRY_VOID(materialize(service, transaction, plan, principal, r->coordinator, std::move(r->tasks), &r->rule_refs));
  }
  KV_TRY_VOID(sqlite::upsert_plan(connection, plan));
  KV_TRY_VOID(record_and_commit(std::move(transaction), command_id, request, plan));
  return plan;
}

Result<std::optional<PlanView>> replay_command_result(ApplicationService& service, std::string_view caller_key,
                                                      std::string_view command_id, std::string_view plan_id,
                                                      std::uint64_t expected_version, const PlanCommand& command) {
  if (!check_plan_identifier(command_id) || !check_plan_identifier(plan_id)) return invalid_plan();
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::User>(principal.role) && !std::holds_alternative<role::Coordinator>(principal.role)) {
    return fail(Kind::Forbidden);
  }
  KV_TRY(const std::string request, plan_command_request_text(plan_id, expected_version, command, principal));
  return sqlite::find_customization_command(service.store.connection, command_id, request);
}

}  // namespace korvelin::application::customization
