#include "korvelin-application/service/execution_policy_commands.hpp"

#include <algorithm>

#include "korvelin-application/service/store_reads.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application {

namespace role = domain::role;
using Kind = ApplicationError::Kind;

namespace {

using namespace json::table;

constexpr json::Field policy_receipt_fields[] = {
    field<&TaskExecutionPolicyReceipt::version>("version"),
    field<&TaskExecutionPolicyReceipt::policy>("policy"),
};
constexpr json::Record policy_receipt{"TaskExecutionPolicyReceipt", policy_receipt_fields, json::Unknown::skip};

constexpr json::Field check_receipt_fields[] = {
    field<&RunSideEffectCheckReceipt::version>("version"),
    field<&RunSideEffectCheckReceipt::check>("check"),
};
constexpr json::Record check_receipt{"RunSideEffectCheckReceipt", check_receipt_fields, json::Unknown::skip};

// Journals the result and commits, answering the result.
template <class T>
Result<T> journal_and_commit(sqlite::WriteTransaction transaction, std::string_view command_id,
                             std::string_view request, T result) {
  KV_TRY_VOID(sqlite::execution_policy_journal(transaction.connection()).record(command_id, request, result));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return result;
}

template <class T>
Result<std::optional<T>> find_journalled(sqlite::WriteTransaction& transaction, std::string_view command_id,
                                         std::string_view request) {
  return sqlite::execution_policy_journal(transaction.connection()).find<T>(command_id, request);
}

Result<std::string> next_version_text(std::uint64_t expected) { return vocab::records::format_next_version(expected); }

}  // namespace

const json::Record& describe(json::of<TaskExecutionPolicyReceipt>) { return policy_receipt; }
const json::Record& describe(json::of<RunSideEffectCheckReceipt>) { return check_receipt; }

Result<DispatchRule> change_dispatch_rule(ApplicationService& service, std::string_view caller_key,
                                          std::string_view command_id, std::string_view rule_id,
                                          std::uint64_t expected_version, DispatchRuleDefinition definition) {
  if (!vocab::identity::is_valid_id(command_id) || !vocab::identity::is_valid_id(rule_id)) return invalid();
  KV_TRY_VOID(definition.validate());
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::User>(principal.role)) return fail(Kind::Forbidden);
  const std::string request = sqlite::RequestText()
                                  .text("change_dispatch_rule")
                                  .text(rule_id)
                                  .number(expected_version)
                                  .written(json::to_text(definition))
                                  .written(principal.write_json())
                                  .finish();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  KV_TRY(std::optional<DispatchRule> stored, find_journalled<DispatchRule>(transaction, command_id, request));
  if (stored) return std::move(*stored);
  KV_TRY(const std::int64_t current, sqlite::max_dispatch_rule_version(transaction.connection(), rule_id));
  if (static_cast<std::uint64_t>(current) != expected_version) return fail(Kind::VersionConflict);
  KV_TRY(std::string version, next_version_text(expected_version));
  DispatchRule rule{std::string(rule_id), std::move(version), std::move(definition)};
  KV_TRY_VOID(sqlite::insert_dispatch_rule_version(transaction.connection(), rule));
  return journal_and_commit(std::move(transaction), command_id, request, std::move(rule));
}

Result<TaskExecutionPolicyReceipt> set_task_execution_policy(ApplicationService& service, std::string_view caller_key,
                                                             std::string_view command_id, std::string_view task_id,
                                                             std::uint64_t expected_task_version,
                                                             std::uint64_t expected_policy_version,
                                                             TaskExecutionPolicyInput input) {
  if (!vocab::identity::is_valid_id(command_id)) return invalid();
  KV_TRY_VOID(input.validate());
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::User>(principal.role)) return fail(Kind::Forbidden);
  const std::string request = sqlite::RequestText()
                                  .text("set_task_execution_policy")
                                  .text(task_id)
                                  .number(expected_task_version)
                                  .number(expected_policy_version)
                                  .written(json::to_text(input))
                                  .written(principal.write_json())
                                  .finish();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(std::optional<TaskExecutionPolicyReceipt> stored,
         find_journalled<TaskExecutionPolicyReceipt>(transaction, command_id, request));
  if (stored) return std::move(*stored);
  KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), task_id));
  if (loaded.version != expected_task_version) return fail(Kind::VersionConflict);
  const domain::task::Task& task = loaded.task;
  const std::uint32_t current_revision = task.current_revision();
  const bool pending = std::ranges::any_of(task.authorizations, [&](const domain::task::Authorization& a) {
    return a.revision == current_revision && a.open() &&
           std::holds_alternative<domain::execution_target::NewRun>(a.target);
  });
  if (task.control == domain::task::ControlState::Cancelled || pending) return fail(Kind::InvalidTransition);
  KV_TRY(const auto latest, sqlite::latest_task_execution_policy(connection, task_id));
  if (latest) {
    KV_TRY(const std::uint64_t latest_version, vocab::records::parse_plain_version_text(latest->version));
    if (latest_version != expected_policy_version) return fail(Kind::VersionConflict);
  } else if (expected_policy_version != 0) {
    return fail(Kind::VersionConflict);
  }
  if (input.rule_ref) KV_TRY_VOID(sqlite::read_dispatch_rule_version(connection, *input.rule_ref));
  KV_TRY(std::string version, next_version_text(expected_policy_version));
  TaskExecutionPolicy policy{std::move(version), std::move(input.rule_ref), input.authorized_retry_limit,
                             input.per_run_max_turns, std::move(input.tools)};
  KV_TRY_VOID(sqlite::insert_task_execution_policy(connection, task_id, policy));
  KV_TRY(const std::uint64_t task_version,
         sqlite::append_task_step(transaction, task, loaded.version, std::nullopt, principal));
  return journal_and_commit(std::move(transaction), command_id, request,
                            TaskExecutionPolicyReceipt{task_version, std::move(policy)});
}

Result<RunSideEffectCheckReceipt> record_run_side_effect_check(ApplicationService& service,
                                                               std::string_view caller_key, std::string_view command_id,
                                                               std::string_view task_id,
                                                               std::uint64_t expected_task_version,
                                                               RunSideEffectCheckInput input) {
  if (!vocab::identity::is_valid_id(command_id)) return invalid();
  KV_TRY_VOID(input.validate());
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  const std::string request = sqlite::RequestText()
                                  .text("record_run_side_effect_check")
                                  .text(task_id)
                                  .number(expected_task_version)
                                  .written(json::to_text(input))
                                  .written(principal.write_json())
                                  .finish();
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(std::optional<RunSideEffectCheckReceipt> stored,
         find_journalled<RunSideEffectCheckReceipt>(transaction, command_id, request));
  if (stored) return std::move(*stored);
  KV_TRY(const sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), task_id));
  KV_TRY_VOID(records::authorize_side_effect_check(principal.role, loaded.task));
  if (loaded.version != expected_task_version) return fail(Kind::VersionConflict);
  const domain::task::Run* run = loaded.task.find_run(input.run_id);
  if (run == nullptr) return fail(Kind::NotFound);
  KV_TRY(RunSideEffectState observed,
         records::current_side_effect_state(sqlite::side_effect_reads(connection), loaded.task, *run));
  if (input.observed_terminal_state != observed.terminal) return fail(Kind::BindingMismatch);
  if (input.conclusion == SideEffectConclusion::safe_to_retry) {
    KV_TRY_VOID(sqlite::check_run_settled(connection, task_id, input.run_id));
  }
  RunSideEffectCheck check{std::move(input.check_id), std::string(task_id), std::move(input.run_id),
                           std::move(observed), input.conclusion, std::move(input.evidence), principal};
  KV_TRY_VOID(sqlite::insert_run_side_effect_check(connection, check));
  KV_TRY(const std::uint64_t task_version,
         sqlite::append_task_step(transaction, loaded.task, loaded.version, std::nullopt, principal));
  return journal_and_commit(std::move(transaction), command_id, request,
                            RunSideEffectCheckReceipt{task_version, std::move(check)});
}

Result<void> require_run_side_effect_check(ApplicationService& service, std::string_view task_id,
                                           std::string_view check_id) {
  if (!vocab::identity::is_valid_id(check_id)) return invalid();
  return sqlite::check_retry_side_effects(service.store, task_id, check_id);
}

}  // namespace korvelin::application
