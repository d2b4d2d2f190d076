#include "korvelin-application/execution_policy.hpp"

#include "korvelin-application/pinned_tool_selection.hpp"
#include "korvelin-application/tool_resources.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <set>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field ref_fields[] = {field<&DispatchRuleRef::rule_id>("rule_id"), field<&DispatchRuleRef::version>("version")};
constexpr Record ref_form{"DispatchRuleRef", ref_fields, Unknown::refuse};

constexpr Field definition_fields[] = {
    field<&DispatchRuleDefinition::name>("name"),
    field<&DispatchRuleDefinition::primary_instance_id>("primary_instance_id"),
    field<&DispatchRuleDefinition::fallback_instance_ids>("fallback_instance_ids", defaulted),
    field<&DispatchRuleDefinition::allow_pre_start_fallback>("allow_pre_start_fallback", defaulted),
};
constexpr Record definition_form{"DispatchRuleDefinition", definition_fields, Unknown::refuse};

constexpr Field rule_fields[] = {field<&DispatchRule::rule_id>("rule_id"), field<&DispatchRule::version>("version"),
                                 field<&DispatchRule::definition>("definition")};
constexpr Record rule_form{"DispatchRule", rule_fields};

constexpr Field policy_fields[] = {
    field<&TaskExecutionPolicy::version>("version"),
    field<&TaskExecutionPolicy::rule_ref>("rule_ref"),
    field<&TaskExecutionPolicy::authorized_retry_limit>("authorized_retry_limit"),
    field<&TaskExecutionPolicy::per_run_max_turns>("per_run_max_turns"),
    field<&TaskExecutionPolicy::tools>("tools", omit_if_none),
};
constexpr Record policy_form{"TaskExecutionPolicy", policy_fields};

constexpr Field input_fields[] = {
    field<&TaskExecutionPolicyInput::rule_ref>("rule_ref"),
    field<&TaskExecutionPolicyInput::authorized_retry_limit>("authorized_retry_limit"),
    field<&TaskExecutionPolicyInput::per_run_max_turns>("per_run_max_turns"),
    field<&TaskExecutionPolicyInput::tools>("tools", omit_if_none),
};
constexpr Record input_form{"TaskExecutionPolicyInput", input_fields};

}  // namespace

const json::Record& describe(json::of<DispatchRuleRef>) { return ref_form; }
const json::Record& describe(json::of<DispatchRuleDefinition>) { return definition_form; }
const json::Record& describe(json::of<DispatchRule>) { return rule_form; }
const json::Record& describe(json::of<TaskExecutionPolicy>) { return policy_form; }
const json::Record& describe(json::of<TaskExecutionPolicyInput>) { return input_form; }

Result<void> DispatchRuleRef::validate() const {
  if (!vocab::identity::is_valid_id(rule_id) || !execution_policy::valid_version_text(version)) return invalid();
  return {};
}

Result<void> DispatchRuleDefinition::validate() const {
  if (!records::valid_text(name) || !vocab::identity::is_valid_id(primary_instance_id)) return invalid();
  if (fallback_instance_ids.size() > records::max_list_entries) return invalid();
  std::set<std::string_view> seen{primary_instance_id};
  for (const std::string& fallback : fallback_instance_ids) {
    if (!vocab::identity::is_valid_id(fallback) || !seen.insert(fallback).second) return invalid();
  }
  return {};
}

Result<void> TaskExecutionPolicyInput::validate() const {
  if (tools) {
    if (std::holds_alternative<tool_selection::Selected>(*tools)) return invalid();
    if (const auto* pinned = std::get_if<tool_selection::InheritPlusPinned>(&*tools)) {
      KV_TRY_VOID(tool_resources::validate_pinned_resources(pinned->resources));
    }
  }
  if (rule_ref) KV_TRY_VOID(rule_ref->validate());
  if (authorized_retry_limit > execution_policy::max_retry_limit) return invalid();
  if (per_run_max_turns && (*per_run_max_turns < 1 || *per_run_max_turns > customization::max_per_run_turns)) {
    return invalid();
  }
  return {};
}

namespace execution_policy {

bool valid_version_text(std::string_view text) { return vocab::records::parse_plain_version_text(text).has_value(); }

std::optional<ToolSelection> applying_tool_selection(const std::optional<TaskExecutionPolicy>& policy,
                                                     const std::optional<ToolSelection>& step_tools) {
  if (policy && policy->tools) return policy->tools;
  return step_tools;
}

Result<void> check_execution_snapshot(const std::optional<TaskExecutionPolicy>& policy,
                                      const std::optional<ToolSelection>& step_tools,
                                      const ExecutionSnapshot& snapshot, const domain::Principal& principal) {
  return tool_resources::check_pinned_tool_selection(applying_tool_selection(policy, step_tools), snapshot.tools,
                                                     principal);
}

}  // namespace execution_policy
}  // namespace korvelin::application
