#pragma once
// Versioned dispatch rules, task execution policies and run side-effect
// checks, each changed by a journalled command in one immediate transaction,
// and the check that a retry may follow a recorded side-effect check.
#include <cstdint>
#include <string_view>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/side_effects.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::application {

struct TaskExecutionPolicyReceipt {
  std::uint64_t version = 0;  // the task's version after the command
  TaskExecutionPolicy policy;
  bool operator==(const TaskExecutionPolicyReceipt&) const = default;
};
const json::Record& describe(json::of<TaskExecutionPolicyReceipt>);

struct RunSideEffectCheckReceipt {
  std::uint64_t version = 0;  // the task's version after the command
  RunSideEffectCheck check;
  bool operator==(const RunSideEffectCheckReceipt&) const = default;
};
const json::Record& describe(json::of<RunSideEffectCheckReceipt>);

// Only the user; `expected_version` is 0 for a rule without versions.
Result<DispatchRule> change_dispatch_rule(ApplicationService& service, std::string_view caller_key,
                                          std::string_view command_id, std::string_view rule_id,
                                          std::uint64_t expected_version, DispatchRuleDefinition definition);
// Only the user; `expected_policy_version` is 0 for a task without policy.
Result<TaskExecutionPolicyReceipt> set_task_execution_policy(ApplicationService& service, std::string_view caller_key,
                                                             std::string_view command_id, std::string_view task_id,
                                                             std::uint64_t expected_task_version,
                                                             std::uint64_t expected_policy_version,
                                                             TaskExecutionPolicyInput input);
// The user, or the task's coordinator.
Result<RunSideEffectCheckReceipt> record_run_side_effect_check(ApplicationService& service,
                                                               std::string_view caller_key, std::string_view command_id,
                                                               std::string_view task_id,
                                                               std::uint64_t expected_task_version,
                                                               RunSideEffectCheckInput input);

// Whether a retry may follow the last run: the run's latest check must be
// this one, safe, and still describe the run as it stands; else
// SideEffectCheckRequired (BindingMismatch for a task without runs).
Result<void> require_run_side_effect_check(ApplicationService& service, std::string_view task_id,
                                           std::string_view check_id);

}  // namespace korvelin::application
