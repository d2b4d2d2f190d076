#pragma once
// Versioned dispatch rules and task execution policies, dispatch selection
// grants per authorization and the runs dispatched under them. Rows are only
// ever added; the newest version is the one in force.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/side_effects.hpp"
#include "korvelin-application/sqlite/store.hpp"

namespace korvelin::application::sqlite {

struct TaskPolicyState {
  std::optional<TaskExecutionPolicy> policy;  // the newest version
  std::uint32_t retries_used = 0;             // runs dispatched as retries
  std::uint32_t retries_remaining = 0;        // never below 0; 0 without a policy
};

// The newest version of every rule, by rule id.
Result<std::vector<DispatchRule>> latest_dispatch_rules(db::Connection& connection);
// 0 for a rule without versions.
Result<std::int64_t> max_dispatch_rule_version(db::Connection& connection, std::string_view rule_id);
// Version texts are digits only, leading zeros allowed, from 1 to 2^63 − 2
// (InvalidInput otherwise, before any statement).
Result<void> insert_dispatch_rule_version(db::Connection& connection, const DispatchRule& rule);
// NotFound when that version does not exist.
Result<DispatchRule> read_dispatch_rule_version(db::Connection& connection, const DispatchRuleRef& ref);

Result<void> insert_task_execution_policy(db::Connection& connection, std::string_view task_id,
                                          const TaskExecutionPolicy& policy);
Result<std::optional<TaskExecutionPolicy>> latest_task_execution_policy(db::Connection& connection,
                                                                        std::string_view task_id);
Result<std::optional<TaskExecutionPolicy>> initial_task_execution_policy(db::Connection& connection,
                                                                         std::string_view task_id);
// The task rebuilt and its newest policy, in a read transaction of its own.
Result<TaskPolicyState> load_task_with_policy(TaskStore& store, std::string_view task_id);

Result<void> insert_dispatch_selection_grant(db::Connection& connection, std::string_view task_id,
                                             const DispatchSelectionGrant& grant);
Result<std::optional<DispatchSelectionGrant>> read_dispatch_selection_grant(db::Connection& connection,
                                                                            std::string_view task_id,
                                                                            std::string_view authorization_id);
Result<void> insert_run_dispatch_selection(db::Connection& connection, std::string_view task_id,
                                           std::string_view run_id, std::string_view authorization_id);
Result<bool> authorization_has_run_selection(db::Connection& connection, std::string_view task_id,
                                             std::string_view authorization_id);
// The grant a run was dispatched under; none for a run dispatched without.
Result<std::optional<DispatchSelectionGrant>> read_run_dispatch_selection(db::Connection& connection,
                                                                          std::string_view task_id,
                                                                          std::string_view run_id);

// ---- run side-effect checks

// IdempotencyConflict when a check with this id exists, for any task or run
// (nothing is compared).
Result<void> insert_run_side_effect_check(db::Connection& connection, const RunSideEffectCheck& check);
// The run's newest check; none before the first.
Result<std::optional<RunSideEffectCheck>> latest_run_side_effect_check(db::Connection& connection,
                                                                       std::string_view task_id,
                                                                       std::string_view run_id);
// Oldest first.
Result<std::vector<RunSideEffectCheck>> list_run_side_effect_checks(db::Connection& connection,
                                                                    std::string_view task_id, std::string_view run_id);

// The reads that the side-effect and retry checks make, bound to this
// connection (inside the caller's transaction).
records::SideEffectReads side_effect_reads(db::Connection& connection);

// The store side of the retry gate, in a read transaction of its own: the
// task rebuilt by replay, then its last run held against `check_id` (which
// must be that run's latest check, still matching the run's state, safe to
// retry, with nothing of the run in flight). BindingMismatch for a task
// without runs, SideEffectCheckRequired for any other unmet condition.
Result<void> check_retry_side_effects(TaskStore& store, std::string_view task_id, std::string_view check_id);

}  // namespace korvelin::application::sqlite
