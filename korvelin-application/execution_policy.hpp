#pragma once
// Dispatch rules (which agent instance should take a task's runs, with
// ordered fallbacks) and task execution policies (the rule a task's runs
// follow, its retry limit, turn limit and tool selection). Both are
// versioned: a change appends a version, and every record made under one
// names the exact version it followed.
#include "korvelin-application/execution_intent.hpp"
#include "korvelin-application/execution_snapshot.hpp"
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::application {

// Refuses unknown members.
struct DispatchRuleRef {
  std::string rule_id;
  std::string version;  // plain digits; compared byte for byte
  bool operator==(const DispatchRuleRef&) const = default;
  // Id (512 bytes, identity check), then version text; else InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<DispatchRuleRef>);

// Refuses unknown members; the fallbacks and the pre-start switch default
// to none and false when absent (null is refused).
struct DispatchRuleDefinition {
  std::string name;
  std::string primary_instance_id;
  std::vector<std::string> fallback_instance_ids;
  bool allow_pre_start_fallback = false;
  bool operator==(const DispatchRuleDefinition&) const = default;
  // Name, primary, count, then each fallback distinct from all before it
  // (the primary included); else InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<DispatchRuleDefinition>);

struct DispatchRule {
  std::string rule_id;
  std::string version;  // canonical, equal to its row's version
  DispatchRuleDefinition definition;
  bool operator==(const DispatchRule&) const = default;
};
const json::Record& describe(json::of<DispatchRule>);

struct TaskExecutionPolicy {
  std::string version;
  std::optional<DispatchRuleRef> rule_ref;  // written as null when none
  std::uint32_t authorized_retry_limit = 0;
  std::optional<std::uint32_t> per_run_max_turns;
  std::optional<ToolSelection> tools;  // key left out when none
  bool operator==(const TaskExecutionPolicy&) const = default;
};
const json::Record& describe(json::of<TaskExecutionPolicy>);

struct TaskExecutionPolicyInput {
  std::optional<DispatchRuleRef> rule_ref;
  std::uint32_t authorized_retry_limit = 0;
  std::optional<std::uint32_t> per_run_max_turns;
  std::optional<ToolSelection> tools;  // key left out when none
  bool operator==(const TaskExecutionPolicyInput&) const = default;
  // Tools (never "selected"; pinned resources by their own check), rule
  // reference, retry limit (≤ 10000), turn limit (1..10000).
  Result<void> validate() const;
};
const json::Record& describe(json::of<TaskExecutionPolicyInput>);

namespace execution_policy {

inline constexpr std::uint32_t max_retry_limit = 10000;

// A version text: digits only (checked over the whole text first), value
// 1..2^63−2; leading zeros accepted.
bool valid_version_text(std::string_view text);

// The tool selection a task's runs follow: the latest policy's when it names
// one, else the plan step's own, else none.
std::optional<ToolSelection> applying_tool_selection(const std::optional<TaskExecutionPolicy>& policy,
                                                     const std::optional<ToolSelection>& step_tools);

// The run configuration confirmed with an Authorize of a plan-made task, held
// against the tool selection that applies (see above) and the acting
// principal: only the user may pin library resources, and a snapshot that
// carries pinned resources must have them frozen for this project exactly as
// the selection asks, while one under an unpinned selection must carry none.
// Success, Forbidden, InvalidInput, ConfigurationConfirmationRequired (the
// pinned resources are not frozen yet) or BindingMismatch.
Result<void> check_execution_snapshot(const std::optional<TaskExecutionPolicy>& policy,
                                      const std::optional<ToolSelection>& step_tools,
                                      const ExecutionSnapshot& snapshot, const domain::Principal& principal);

}  // namespace execution_policy
}  // namespace korvelin::application
