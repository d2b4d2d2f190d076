#include "korvelin-application/service/authorization_variants.hpp"

#include "korvelin-application/records.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application {

namespace cmd = domain::command;
using Kind = ApplicationError::Kind;

namespace {

bool new_run(const domain::Command& command) {
  const auto* authorize = std::get_if<cmd::Authorize>(&command);
  return authorize != nullptr && std::holds_alternative<domain::execution_target::NewRun>(authorize->target);
}

}  // namespace

Result<CommandResult> authorize_with_material_inputs(ApplicationService& service, std::string_view caller_key,
                                                     const TaskCommandRequest& request,
                                                     std::optional<ExecutionSnapshot> snapshot,
                                                     std::optional<ExpectedMaterialInputs> material_inputs,
                                                     std::optional<domain::FineRuleGrant> fine_rule_grant) {
  if (material_inputs) {
    KV_TRY_VOID(materials::validate_id_list(material_inputs->refs));
    if (material_inputs->version != "0") KV_TRY_VOID(vocab::records::parse_version_text(material_inputs->version));
    const auto* authorize = std::get_if<cmd::Authorize>(&request.command);
    if (authorize == nullptr || new_run(request.command) || authorize->revision != material_inputs->revision) {
      return invalid();
    }
  }
  TaskCommandCompanions companions;
  companions.execution_snapshot = std::move(snapshot);
  companions.material_inputs = std::move(material_inputs);
  companions.fine_rule_grant = std::move(fine_rule_grant);
  return execute_command(service, caller_key, request, companions);
}

Result<CommandResult> authorize_with_dispatch_selection(ApplicationService& service, std::string_view caller_key,
                                                        const TaskCommandRequest& request,
                                                        std::optional<ExecutionSnapshot> snapshot,
                                                        std::optional<domain::FineRuleGrant> fine_rule_grant,
                                                        DispatchApproval selection) {
  KV_TRY_VOID(selection.validate());
  if (!new_run(request.command)) return invalid();
  TaskCommandCompanions companions;
  companions.execution_snapshot = std::move(snapshot);
  companions.fine_rule_grant = std::move(fine_rule_grant);
  companions.dispatch_selection = std::move(selection);
  return execute_command(service, caller_key, request, companions);
}

Result<CommandResult> create_with_dispatch_rule(ApplicationService& service, std::string_view caller_key,
                                                const TaskCommandRequest& request, DispatchRuleRef rule) {
  KV_TRY_VOID(rule.validate());
  if (!std::holds_alternative<cmd::Create>(request.command)) return invalid();
  TaskCommandCompanions companions;
  companions.dispatch_rule = std::move(rule);
  return execute_command(service, caller_key, request, companions);
}

Result<CommandResult> revoke_authorization(ApplicationService& service, std::string_view caller_key,
                                           std::string command_id, std::string task_id, std::uint64_t expected_version,
                                           std::string authorization_id, std::string reason) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(authorization_id) ||
      !records::valid_text(reason)) {
    return invalid();
  }
  TaskCommandRequest request{command_id, std::move(task_id), expected_version,
                             cmd::RevokeAuthorization{std::move(authorization_id), command_id, std::move(reason)}};
  return execute_command(service, caller_key, request);
}

std::string RunBudgetGrantRequest::to_text(const domain::Principal& principal) const {
  return sqlite::RequestText()
      .text(task_id)
      .text(run_id)
      .number(expected_version)
      .number(previous_limit)
      .number(new_limit)
      .text(reason)
      .written(principal.write_json())
      .finish();
}

Result<CommandResult> grant_run_budget(ApplicationService& service, std::string_view caller_key,
                                       const RunBudgetGrantRequest& request) {
  if (!vocab::identity::is_valid_id(request.command_id) || !records::valid_text(request.reason)) {
    return invalid_plan();
  }
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<domain::role::User>(principal.role)) return fail(Kind::Forbidden);
  if (request.new_limit <= request.previous_limit || request.new_limit > max_turn_limit) return invalid();

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  const std::string request_text = request.to_text(principal);
  KV_TRY(const std::optional<CommandResult> stored,
         sqlite::find_budget_grant_command(connection, request.command_id, request_text));
  if (stored) return *stored;
  KV_TRY(sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), request.task_id));
  if (loaded.version != request.expected_version) return fail(Kind::VersionConflict);
  const domain::task::Run* run = loaded.task.find_run(request.run_id);
  if (run == nullptr) return fail(Kind::NotFound);
  if (!run->live() || run->review_closed || loaded.task.control == domain::task::ControlState::Cancelled) {
    return fail(Kind::InvalidTransition);
  }
  KV_TRY(const sqlite::RunExecution execution,
         sqlite::read_run_execution(connection, service.project_id(), request.task_id, request.run_id));
  if (execution.turn_limit != request.previous_limit) return fail(Kind::VersionConflict);
  KV_TRY_VOID(sqlite::insert_run_budget_grant(
      connection, request.task_id, request.run_id,
      RunBudgetGrant{request.command_id, request.previous_limit, request.new_limit, request.reason}));
  KV_TRY(const std::uint64_t version,
         sqlite::append_task_step(transaction, loaded.task, loaded.version, std::nullopt, principal));
  const CommandResult result{version, std::nullopt, {}};
  KV_TRY_VOID(sqlite::customization_journal(connection).record(request.command_id, request_text, result));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return result;
}

Result<void> record_turn_admission(ApplicationService& service, std::string_view task_id, std::string_view run_id,
                                   std::string_view turn_id, std::string_view conversation_store_id) {
  if (!vocab::identity::is_valid_id(turn_id) || !vocab::identity::is_valid_id(conversation_store_id)) {
    return invalid_plan();
  }
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY_VOID(sqlite::admit_run_turn(transaction.connection(), service.project_id(), task_id, run_id, turn_id,
                                     conversation_store_id));
  return sqlite::commit(std::move(transaction));
}

Result<void> confirm_turn_admission(ApplicationService& service, const sqlite::PendingTurnAdmission& admission,
                                    bool discard) {
  if (!vocab::identity::is_valid_id(admission.task_id) || !vocab::identity::is_valid_id(admission.run_id) ||
      !vocab::identity::is_valid_id(admission.turn_id) ||
      !vocab::identity::is_valid_id(admission.conversation_store_id)) {
    return invalid_plan();
  }
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY_VOID(sqlite::confirm_turn_admission(transaction.connection(), admission, discard));
  return sqlite::commit(std::move(transaction));
}

}  // namespace korvelin::application
