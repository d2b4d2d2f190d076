#include "korvelin-application/sqlite/execution_policy.hpp"

#include <algorithm>
#include <limits>

#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/stored.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-vocab/version_text.hpp"

namespace korvelin::application::sqlite {

namespace {

// Stored as an integer; a text that does not pass is refused before any
// statement runs.
Result<std::int64_t> version_value(std::string_view text) {
  KV_TRY(const std::uint64_t value, vocab::records::parse_plain_version_text(text));
  return static_cast<std::int64_t>(value);
}

}  // namespace

Result<std::vector<DispatchRule>> latest_dispatch_rules(db::Connection& connection) {
  return query_all_stored<DispatchRule>(
      connection,
      "SELECT r.record FROM dispatch_rule_versions r JOIN (SELECT rule_id,max(version) AS version FROM "
      "dispatch_rule_versions GROUP BY rule_id) latest ON latest.rule_id=r.rule_id AND latest.version=r.version "
      "ORDER BY r.rule_id");
}

Result<std::int64_t> max_dispatch_rule_version(db::Connection& connection, std::string_view rule_id) {
  return mapped(connection.query_one<std::int64_t>(
      "SELECT coalesce(max(version),0) FROM dispatch_rule_versions WHERE rule_id=?1", rule_id));
}

Result<void> insert_dispatch_rule_version(db::Connection& connection, const DispatchRule& rule) {
  KV_TRY(const std::int64_t version, version_value(rule.version));
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO dispatch_rule_versions(rule_id,version,record) VALUES(?1,?2,?3)",
                                        rule.rule_id, version, json::to_text(rule))));
  return {};
}

Result<DispatchRule> read_dispatch_rule_version(db::Connection& connection, const DispatchRuleRef& ref) {
  KV_TRY(const std::int64_t version, version_value(ref.version));
  KV_TRY(std::optional<DispatchRule> rule,
         query_stored<DispatchRule>(connection,
                                    "SELECT record FROM dispatch_rule_versions WHERE rule_id=?1 AND version=?2",
                                    ref.rule_id, version));
  if (!rule) return std::unexpected(ApplicationError::NotFound);
  return std::move(*rule);
}

Result<void> insert_task_execution_policy(db::Connection& connection, std::string_view task_id,
                                          const TaskExecutionPolicy& policy) {
  KV_TRY(const std::int64_t version, version_value(policy.version));
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO task_execution_policies(task_id,version,record) VALUES(?1,?2,?3)", task_id, version,
      json::to_text(policy))));
  return {};
}

Result<std::optional<TaskExecutionPolicy>> latest_task_execution_policy(db::Connection& connection,
                                                                        std::string_view task_id) {
  return query_stored<TaskExecutionPolicy>(
      connection, "SELECT record FROM task_execution_policies WHERE task_id=?1 ORDER BY version DESC LIMIT 1",
      task_id);
}

Result<std::optional<TaskExecutionPolicy>> initial_task_execution_policy(db::Connection& connection,
                                                                         std::string_view task_id) {
  return query_stored<TaskExecutionPolicy>(
      connection, "SELECT record FROM task_execution_policies WHERE task_id=?1 AND version=1", task_id);
}

Result<TaskPolicyState> load_task_with_policy(TaskStore& store, std::string_view task_id) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<TaskPolicyState> {
    KV_TRY(const LoadedTask loaded, replay_task(connection, store.project_id, task_id));
    TaskPolicyState state;
    KV_TRY(state.policy, latest_task_execution_policy(connection, task_id));
    const auto retries = static_cast<std::uint64_t>(
        std::ranges::count_if(loaded.task.runs, [](const auto& run) { return run.retry.has_value(); }));
    if (retries > std::numeric_limits<std::uint32_t>::max()) {
      return std::unexpected(ApplicationError::CorruptStore);
    }
    state.retries_used = static_cast<std::uint32_t>(retries);
    if (state.policy && state.policy->authorized_retry_limit > state.retries_used) {
      state.retries_remaining = state.policy->authorized_retry_limit - state.retries_used;
    }
    return state;
  });
}

Result<void> insert_dispatch_selection_grant(db::Connection& connection, std::string_view task_id,
                                             const DispatchSelectionGrant& grant) {
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO dispatch_selection_grants(task_id,authorization,record) VALUES(?1,?2,?3)", task_id,
      grant.authorization_id, json::to_text(grant))));
  return {};
}

Result<std::optional<DispatchSelectionGrant>> read_dispatch_selection_grant(db::Connection& connection,
                                                                            std::string_view task_id,
                                                                            std::string_view authorization_id) {
  return query_stored<DispatchSelectionGrant>(
      connection, "SELECT record FROM dispatch_selection_grants WHERE task_id=?1 AND authorization=?2", task_id,
      authorization_id);
}

Result<void> insert_run_dispatch_selection(db::Connection& connection, std::string_view task_id,
                                           std::string_view run_id, std::string_view authorization_id) {
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO run_dispatch_selections(task_id,run_id,authorization) VALUES(?1,?2,?3)", task_id, run_id,
      authorization_id)));
  return {};
}

Result<bool> authorization_has_run_selection(db::Connection& connection, std::string_view task_id,
                                             std::string_view authorization_id) {
  return mapped(connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM run_dispatch_selections WHERE task_id=?1 AND authorization=?2)", task_id,
      authorization_id));
}

Result<std::optional<DispatchSelectionGrant>> read_run_dispatch_selection(db::Connection& connection,
                                                                          std::string_view task_id,
                                                                          std::string_view run_id) {
  return query_stored<DispatchSelectionGrant>(
      connection,
      "SELECT g.record FROM run_dispatch_selections r JOIN dispatch_selection_grants g ON g.task_id=r.task_id AND "
      "g.authorization=r.authorization WHERE r.task_id=?1 AND r.run_id=?2",
      task_id, run_id);
}

Result<void> insert_run_side_effect_check(db::Connection& connection, const RunSideEffectCheck& check) {
  KV_TRY(const bool exists, mapped(connection.query_one<bool>(
                                "SELECT EXISTS(SELECT 1 FROM run_side_effect_checks WHERE id=?1)", check.check_id)));
  if (exists) return std::unexpected(ApplicationError::IdempotencyConflict);
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO run_side_effect_checks(id,task_id,run_id,record) VALUES(?1,?2,?3,?4)", check.check_id,
      check.task_id, check.run_id, json::to_text(check))));
  return {};
}

Result<std::optional<RunSideEffectCheck>> latest_run_side_effect_check(db::Connection& connection,
                                                                       std::string_view task_id,
                                                                       std::string_view run_id) {
  return query_stored<RunSideEffectCheck>(
      connection, "SELECT record FROM run_side_effect_checks WHERE task_id=?1 AND run_id=?2 ORDER BY seq DESC LIMIT 1",
      task_id, run_id);
}

Result<std::vector<RunSideEffectCheck>> list_run_side_effect_checks(db::Connection& connection,
                                                                    std::string_view task_id, std::string_view run_id) {
  return query_all_stored<RunSideEffectCheck>(
      connection, "SELECT record FROM run_side_effect_checks WHERE task_id=?1 AND run_id=?2 ORDER BY seq", task_id,
      run_id);
}

records::SideEffectReads side_effect_reads(db::Connection& connection) {
  records::SideEffectReads reads;
  reads.latest_check = [&connection](std::string_view task_id, std::string_view run_id) {
    return latest_run_side_effect_check(connection, task_id, run_id);
  };
  reads.unconfirmed_inputs = [&connection](std::string_view task_id,
                                           std::string_view run_id) -> Result<std::vector<RunSideEffectInput>> {
    KV_TRY(const auto messages, delivered_run_messages(connection, task_id, run_id));
    std::vector<RunSideEffectInput> inputs;
    inputs.reserve(messages.size());
    for (const DeliveredRunMessage& message : messages) {
      inputs.push_back(RunSideEffectInput{static_cast<std::uint64_t>(message.id),
                                          static_cast<std::uint64_t>(message.attempt), message.state});
    }
    return inputs;
  };
  reads.check_run_settled = [&connection](std::string_view task_id, std::string_view run_id) {
    return check_run_settled(connection, task_id, run_id);
  };
  return reads;
}

Result<void> check_retry_side_effects(TaskStore& store, std::string_view task_id, std::string_view check_id) {
  KV_TRY(ReadTransaction transaction, begin_deferred(store));
  KV_TRY(const LoadedTask loaded, replay_task(transaction.connection(), store.project_id, task_id));
  // A refusal drops the transaction unfinished, which rolls it back.
  KV_TRY_VOID(records::check_retry_side_effects(side_effect_reads(transaction.connection()), loaded.task, check_id));
  return finish(std::move(transaction));
}

}  // namespace korvelin::application::sqlite
