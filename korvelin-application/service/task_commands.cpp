#include "korvelin-application/service/task_commands.hpp"

#include <variant>

#include "korvelin-application/command_application.hpp"
#include "korvelin-application/outbox_queue.hpp"
#include "korvelin-application/service/record_values.hpp"
#include "korvelin-application/service/store_reads.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/fine_rules.hpp"
#include "korvelin-application/sqlite/inbox.hpp"
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::application {

namespace cmd = domain::command;
namespace role = domain::role;
using domain::Command;
using domain::Principal;
using Kind = ApplicationError::Kind;

namespace {

template <class V>
bool is(const Command& command) {
  return std::holds_alternative<V>(command);
}

bool absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

// The checks made before the store is touched.
Result<void> check_request(const TaskCommandRequest& request, const TaskCommandCompanions& companions) {
  const Command& command = request.command;
  if (is<cmd::ReopenBound>(command) || is<cmd::Handoff>(command) || is<cmd::RebindCoordinator>(command) ||
      is<cmd::WithdrawRun>(command)) {
    return fail(Kind::Forbidden);
  }
  if (companions.fine_rule_grant) {
    const domain::FineRuleGrant& grant = *companions.fine_rule_grant;
    KV_TRY_VOID(grant.rules.validate());
    const auto* authorize = std::get_if<cmd::Authorize>(&command);
    if (!absolute_path(grant.workspace) || authorize == nullptr ||
        grant.authorization_id != authorize->authorization || grant.revision != authorize->revision ||
        grant.instance_id != authorize->instance) {
      return invalid();
    }
  }
  if (!vocab::identity::is_valid_id(request.command_id)) return invalid();
  if (const auto* revoke = std::get_if<cmd::RevokeAuthorization>(&command)) {
    if (revoke->command_id != request.command_id) return invalid();
  }
  return {};
}

// A repeated command must bring the companions its first execution stored.
Result<void> check_replayed_companions(sqlite::WriteTransaction& transaction, const TaskCommandRequest& request,
                                       const TaskCommandCompanions& companions) {
  auto& connection = transaction.connection();
  if (companions.dispatch_rule) {
    KV_TRY(const auto policy, sqlite::initial_task_execution_policy(connection, request.task_id));
    if (!policy || !policy->rule_ref || policy->rule_ref->rule_id != companions.dispatch_rule->rule_id ||
        policy->rule_ref->version != companions.dispatch_rule->version) {
      return fail(Kind::IdempotencyConflict);
    }
  }
  if (companions.fine_rule_grant) {
    KV_TRY(const auto stored, sqlite::read_fine_rule_grant(connection, request.task_id,
                                                           companions.fine_rule_grant->authorization_id));
    if (!stored || !same_fine_rule_grant(*stored, *companions.fine_rule_grant)) {
      return fail(Kind::IdempotencyConflict);
    }
  }
  if (companions.dispatch_selection) {
    const auto* authorize = std::get_if<cmd::Authorize>(&request.command);
    if (authorize == nullptr) return invalid();
    KV_TRY(const auto grant,
           sqlite::read_dispatch_selection_grant(connection, request.task_id, authorize->authorization));
    if (!grant || grant->approval.selection != companions.dispatch_selection->selection) {
      return fail(Kind::IdempotencyConflict);
    }
  }
  return {};
}

// What the governance steps leave to be stored after the task step.
struct PendingWrites {
  std::optional<DispatchSelectionGrant> selection_grant;  // Authorize under a selection
  bool bind_run_selection = false;                        // Dispatch under a policy
  std::optional<ExecutionSnapshot> execution_grant;       // Authorize of a plan-made task
};

bool same_retry(const std::optional<RetryDispatchCheck>& granted,
                const std::optional<std::pair<std::string, std::string>>& requested) {
  if (!granted || !requested) return !granted && !requested;
  return granted->after == requested->first && granted->reason == requested->second;
}

Result<void> check_customization(sqlite::WriteTransaction& transaction, const TaskCommandRequest& request,
                                 const TaskCommandCompanions& companions, const Principal& principal,
                                 PendingWrites& writes) {
  auto& connection = transaction.connection();
  KV_TRY(const auto customization,
         sqlite::read_task_customization(connection, transaction.project_id(), request.task_id));
  if (!customization) {
    if (companions.execution_snapshot) return invalid();
    return {};
  }
  if (is<domain::Review>(request.command) && customization->review_policy == ReviewPolicy::user_required &&
      !std::holds_alternative<role::User>(principal.role)) {
    return fail(Kind::HumanReviewRequired);
  }
  const auto* authorize = std::get_if<cmd::Authorize>(&request.command);
  const auto* dispatch = std::get_if<cmd::Dispatch>(&request.command);
  if (authorize == nullptr && dispatch == nullptr) return {};
  KV_TRY(std::vector<DependencyAcceptance> steps,
         sqlite::task_customization_steps(connection, transaction.project_id(), request.task_id));
  if (authorize != nullptr) {
    if (!std::holds_alternative<domain::execution_target::NewRun>(authorize->target)) return {};
    if (!companions.execution_snapshot) return fail(Kind::ConfigurationConfirmationRequired);
    if (companions.execution_snapshot->instance.instance_id != authorize->instance) {
      return fail(Kind::BindingMismatch);
    }
    KV_TRY(const auto policy, sqlite::latest_task_execution_policy(connection, request.task_id));
    KV_TRY_VOID(execution_policy::check_execution_snapshot(policy, customization->execution.tools,
                                                           *companions.execution_snapshot, principal));
    // The stored grant takes the plan's own values for what the plan fixes.
    ExecutionSnapshot snapshot = *companions.execution_snapshot;
    snapshot.plan_id = customization->plan_id;
    snapshot.plan_version = customization->plan_version;
    snapshot.step_id = customization->step_id;
    snapshot.role = customization->role;
    snapshot.template_ref = customization->template_ref;
    snapshot.per_run_max_turns = customization->execution.per_run_max_turns;
    snapshot.dependencies = std::move(steps);
    writes.execution_grant = std::move(snapshot);
    return {};
  }
  KV_TRY(const auto grant, sqlite::read_execution_grant(connection, request.task_id, dispatch->authorization));
  if (!grant) return fail(Kind::ConfigurationConfirmationRequired);
  return {};
}

Result<void> check_execution_policy(sqlite::WriteTransaction& transaction, const TaskCommandRequest& request,
                                    const domain::task::Task& task, const TaskCommandCompanions& companions,
                                    const Principal& principal, PendingWrites& writes) {
  auto& connection = transaction.connection();
  KV_TRY(const auto policy, sqlite::latest_task_execution_policy(connection, request.task_id));
  const Command& command = request.command;
  if (const auto* authorize = std::get_if<cmd::Authorize>(&command)) {
    if (!std::holds_alternative<domain::execution_target::NewRun>(authorize->target)) {
      if (companions.dispatch_selection) return invalid();
      return {};
    }
    if (!policy && !companions.dispatch_selection) return {};
    if (!policy || !companions.dispatch_selection) return fail(Kind::ExecutionPolicyRequired);
    const DispatchApproval& approval = *companions.dispatch_selection;
    if (approval.selection.instance.instance_id != authorize->instance) return fail(Kind::BindingMismatch);
    if (approval.selection.mode == "fine" && !std::holds_alternative<role::User>(principal.role)) {
      return fail(Kind::Forbidden);
    }
    KV_TRY_VOID(records::check_dispatch_selection(dispatch_selection_reads(connection, transaction.project_id()),
                                                  request.task_id, *policy, approval, principal,
                                                  companions.execution_snapshot));
    KV_TRY_VOID(records::check_retry(sqlite::side_effect_reads(connection), task, *policy, approval.retry, principal.role));
    writes.selection_grant =
        DispatchSelectionGrant{authorize->authorization, authorize->revision, approval, principal};
    return {};
  }
  if (const auto* dispatch = std::get_if<cmd::Dispatch>(&command)) {
    if (!policy) return {};
    KV_TRY(const auto grant,
           sqlite::read_dispatch_selection_grant(connection, request.task_id, dispatch->authorization));
    if (!grant) return fail(Kind::ExecutionPolicyRequired);
    if (!same_retry(grant->approval.retry, dispatch->retry)) return fail(Kind::BindingMismatch);
    KV_TRY(const auto snapshot, sqlite::read_execution_grant(connection, request.task_id, dispatch->authorization));
    KV_TRY_VOID(records::check_dispatch_selection(dispatch_selection_reads(connection, transaction.project_id()),
                                                  request.task_id, *policy, grant->approval, principal, snapshot));
    KV_TRY_VOID(
        records::check_retry(sqlite::side_effect_reads(connection), task, *policy, grant->approval.retry, principal.role));
    writes.bind_run_selection = true;
    return {};
  }
  if (const auto* revoke = std::get_if<cmd::RevokeAuthorization>(&command)) {
    if (companions.dispatch_selection) return invalid();
    if (!policy) return fail(Kind::ExecutionPolicyRequired);
    KV_TRY(const auto grant,
           sqlite::read_dispatch_selection_grant(connection, request.task_id, revoke->authorization));
    if (!grant) return fail(Kind::ExecutionPolicyRequired);
    if (!std::holds_alternative<role::User>(principal.role) && !(principal == grant->actor)) {
      return fail(Kind::Forbidden);
    }
    KV_TRY(const bool bound,
           sqlite::authorization_has_run_selection(connection, request.task_id, revoke->authorization));
    if (bound) return fail(Kind::InvalidTransition);
    return {};
  }
  if (companions.dispatch_selection) return invalid();
  return {};
}

Result<void> check_fine_rule_grant(sqlite::WriteTransaction& transaction, const TaskCommandRequest& request,
                                   const domain::FineRuleGrant& grant) {
  KV_TRY(const domain::FineToolRules rules,
         sqlite::read_task_fine_rules(transaction.connection(), request.task_id, grant.revision));
  if (!(rules == grant.rules)) return fail(Kind::VersionConflict);
  if (grant.domains) {
    const domain::GranularApprovalDomains& domains = *grant.domains;
    if (domains.skill || domains.request_permissions || domains.mcp_elicitations) return invalid();
    if (std::holds_alternative<domain::fine_tool_rules::AllAsk>(grant.rules) && (domains.sandbox || domains.rules)) {
      return invalid();
    }
  }
  return {};
}

Result<void> check_material_inputs(sqlite::WriteTransaction& transaction, const TaskCommandRequest& request,
                                   const ExpectedMaterialInputs& expected) {
  KV_TRY(const auto stored,
         sqlite::read_task_material_inputs(transaction.connection(), request.task_id, expected.revision));
  if (std::to_string(stored.first) != expected.version || stored.second != expected.refs) {
    return fail(Kind::VersionConflict);
  }
  return {};
}

}  // namespace

Result<CommandResult> execute_command(ApplicationService& service, std::string_view caller_key,
                                      const TaskCommandRequest& request, const TaskCommandCompanions& companions) {
  KV_TRY_VOID(check_request(request, companions));
  KV_TRY(const Principal principal, resolve_principal(service, caller_key));
  if (is<domain::Fact>(request.command) == request.expected_version.has_value()) return invalid();

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const std::optional<CommandResult> stored, sqlite::find_command(transaction, request, principal));
  if (stored) {
    KV_TRY_VOID(check_replayed_companions(transaction, request, companions));
    return *stored;
  }

  const Command& command = request.command;
  std::optional<domain::task::Task> loaded;
  std::uint64_t current_version = 0;
  if (const auto* create = std::get_if<cmd::Create>(&command)) {
    KV_TRY(const bool exists, sqlite::task_exists(transaction, request.task_id));
    if (request.expected_version != 0 || exists) return fail(Kind::VersionConflict);
    if (create->coordinator && !vocab::identity::check(*create->coordinator)) return invalid();
    KV_TRY(domain::task::Requirements requirements, records::requirements_from_input(create->requirements));
    loaded = domain::task::Task::create(service.project_id(), request.task_id, create->coordinator,
                                        std::move(requirements));
  } else {
    KV_TRY(sqlite::LoadedTask replayed, sqlite::replay_task(connection, service.project_id(), request.task_id));
    if (!is<domain::Fact>(command) && request.expected_version != replayed.version) {
      return fail(Kind::VersionConflict);
    }
    current_version = replayed.version;
    loaded = std::move(replayed.task);
  }
  domain::task::Task& task = *loaded;

  KV_TRY_VOID(records::authorize_principal(principal.role, task, command));
  if (companions.dispatch_rule) {
    if (!is<cmd::Create>(command)) return invalid();
    KV_TRY_VOID(companions.dispatch_rule->validate());
    KV_TRY_VOID(sqlite::read_dispatch_rule_version(connection, *companions.dispatch_rule));
  }
  if (companions.fine_rule_grant) KV_TRY_VOID(check_fine_rule_grant(transaction, request, *companions.fine_rule_grant));
  if (companions.material_inputs) KV_TRY_VOID(check_material_inputs(transaction, request, *companions.material_inputs));

  PendingWrites writes;
  KV_TRY_VOID(check_customization(transaction, request, companions, principal, writes));
  KV_TRY_VOID(check_execution_policy(transaction, request, task, companions, principal, writes));
  if (!is<domain::Fact>(command)) KV_TRY_VOID(check_policy(service, principal, std::cref(command)));

  Command to_apply = command;
  Principal to_record = principal;
  std::optional<std::string> reconciled_inbox_id;
  bool already_applied = false;
  if (companions.reopen_coordinator && is<cmd::Reopen>(command)) {
    if (!std::holds_alternative<role::User>(principal.role)) return fail(Kind::Forbidden);
    const auto& reopen = std::get<cmd::Reopen>(command);
    to_apply = cmd::ReopenBound{reopen.destination, reopen.reason, request.command_id, *companions.reopen_coordinator};
  }
  if (const auto* reconcile = std::get_if<cmd::ReconcileFact>(&command)) {
    KV_TRY(sqlite::InboxEntry entry, sqlite::read_inbox_entry(connection, reconcile->inbox_id));
    if (entry.task_id != request.task_id) return fail(Kind::BindingMismatch);
    already_applied = entry.state == sqlite::InboxState::Applied;
    to_apply = std::move(entry.fact);
    to_record = std::move(entry.principal);
    reconciled_inbox_id = reconcile->inbox_id;
  }

  std::optional<Command> step;
  std::optional<FactDisposition> disposition;
  std::optional<std::string> problem;
  bool outbox_due = false;
  if (is<cmd::Create>(command)) {
    step = command;
    outbox_due = true;
  } else if (already_applied) {
    disposition = FactDisposition::Applied;
  } else if (auto applied = records::apply_command(task, to_apply, to_record); applied) {
    step = to_apply;
    outbox_due = true;
    if (is<domain::Fact>(to_apply)) disposition = FactDisposition::Applied;
  } else if (is<domain::Fact>(to_apply)) {
    // A refused fact is kept, pending, so that the agent's report is not
    // lost; a later reconciliation may apply it.
    disposition = FactDisposition::Pending;
    problem = vocab::application_error_text(applied.error());
  } else {
    return std::unexpected(applied.error());
  }

  KV_TRY(const std::uint64_t new_version,
         sqlite::append_task_step(transaction, task, current_version, step, to_record));
  if (companions.dispatch_rule) {
    KV_TRY_VOID(sqlite::insert_task_execution_policy(
        connection, request.task_id, TaskExecutionPolicy{"1", companions.dispatch_rule, 0, std::nullopt, std::nullopt}));
  }
  if (companions.fine_rule_grant) {
    KV_TRY_VOID(sqlite::insert_fine_rule_grant(transaction, request.task_id, *companions.fine_rule_grant));
  }
  if (writes.selection_grant) {
    KV_TRY_VOID(sqlite::insert_dispatch_selection_grant(connection, request.task_id, *writes.selection_grant));
  }
  if (writes.bind_run_selection) {
    const auto& dispatch = std::get<cmd::Dispatch>(command);
    KV_TRY_VOID(sqlite::insert_run_dispatch_selection(connection, request.task_id, dispatch.run, dispatch.authorization));
  }
  if (writes.execution_grant) {
    const auto& authorize = std::get<cmd::Authorize>(command);
    KV_TRY_VOID(sqlite::insert_execution_grant(connection, request.task_id, authorize.authorization,
                                               *writes.execution_grant));
  }
  if (const auto* dispatch = std::get_if<cmd::Dispatch>(&command)) {
    KV_TRY(auto grant, sqlite::read_execution_grant(connection, request.task_id, dispatch->authorization));
    if (grant) {
      KV_TRY(grant->dependencies,
             sqlite::task_customization_steps(connection, service.project_id(), request.task_id));
      KV_TRY_VOID(sqlite::insert_run_execution(connection, request.task_id, dispatch->run, *grant));
    }
  }
  KV_TRY_VOID(sqlite::insert_command(transaction, request, principal));
  if (disposition) {
    sqlite::InboxEntry entry{to_record,
                             reconciled_inbox_id.value_or(request.command_id),
                             request.task_id,
                             std::get<domain::Fact>(to_apply),
                             problem,
                             *disposition == FactDisposition::Applied ? sqlite::InboxState::Applied
                                                                      : sqlite::InboxState::Pending};
    KV_TRY_VOID(sqlite::write_inbox_entry(transaction, entry, reconciled_inbox_id.has_value()));
  }
  CommandResult result{new_version, disposition, {}};
  if (outbox_due) {
    KV_TRY(const std::vector<std::int64_t> ids,
           outbox::queue_command_messages(transaction, request.command_id, task, step.value_or(command)));
    result.outbox_ids.assign(ids.begin(), ids.end());
  }
  KV_TRY_VOID(sqlite::record_command_result(transaction, request, principal, result));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return result;
}

Result<std::optional<CommandResult>> replay_command_result(ApplicationService& service, std::string_view caller_key,
                                                           const TaskCommandRequest& request) {
  if (!vocab::identity::is_valid_id(request.command_id)) return invalid();
  KV_TRY(const Principal principal, resolve_principal(service, caller_key));
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  // Dropped unfinished: rolled back, nothing written.
  return sqlite::find_command(transaction, request, principal);
}

}  // namespace korvelin::application
