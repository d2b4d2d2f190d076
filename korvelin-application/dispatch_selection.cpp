#include "korvelin-application/dispatch_selection.hpp"

#include "korvelin-application/pinned_tool_selection.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <algorithm>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field skip_fields[] = {field<&DispatchCandidateSkip::instance_id>("instance_id"),
                                 field<&DispatchCandidateSkip::kind>("kind"),
                                 field<&DispatchCandidateSkip::reason>("reason")};
constexpr Record skip_form{"DispatchCandidateSkip", skip_fields, Unknown::refuse};

constexpr Field selection_fields[] = {
    field<&DispatchSelection::policy_version>("policy_version"),
    field<&DispatchSelection::rule_ref>("rule_ref"),
    field<&DispatchSelection::instance>("instance"),
    field<&DispatchSelection::mode>("mode"),
    field<&DispatchSelection::model>("model"),
    field<&DispatchSelection::tools>("tools"),
    field<&DispatchSelection::per_run_max_turns>("per_run_max_turns"),
    field<&DispatchSelection::project_max_turns_at_dispatch>("project_max_turns_at_dispatch"),
    field<&DispatchSelection::native_configuration_source>("native_configuration_source"),
    field<&DispatchSelection::skipped_candidates>("skipped_candidates", defaulted),
};
constexpr Record selection_form{"DispatchSelection", selection_fields, Unknown::refuse};

constexpr Field retry_fields[] = {field<&RetryDispatchCheck::after>("after"),
                                  field<&RetryDispatchCheck::reason>("reason"),
                                  field<&RetryDispatchCheck::side_effect_check_id>("side_effect_check_id")};
constexpr Record retry_form{"RetryDispatchCheck", retry_fields, Unknown::refuse};

constexpr Field approval_fields[] = {field<&DispatchApproval::selection>("selection"),
                                     field<&DispatchApproval::retry>("retry")};
constexpr Record approval_form{"DispatchApproval", approval_fields, Unknown::refuse};

constexpr Field grant_fields[] = {
    field<&DispatchSelectionGrant::authorization_id>("authorization_id"),
    field<&DispatchSelectionGrant::revision>("revision"),
    field<&DispatchSelectionGrant::approval>("approval"),
    field<&DispatchSelectionGrant::actor>("actor"),
};
constexpr Record grant_form{"DispatchSelectionGrant", grant_fields};


bool version_text(std::string_view text) { return execution_policy::valid_version_text(text); }
bool optional_text(const std::optional<std::string>& text) { return !text || records::valid_text(*text); }

bool is_user(const domain::Principal& principal) { return std::holds_alternative<domain::role::User>(principal.role); }

// The smaller of the two limits when both apply.
std::optional<std::uint32_t> applying_turn_limit(std::optional<std::uint32_t> policy,
                                                 std::optional<std::uint32_t> customization) {
  if (policy && customization) return std::min(*policy, *customization);
  return policy ? policy : customization;
}

Result<void> check_rule_candidates(const records::DispatchSelectionReads& reads, const DispatchSelection& selection,
                                   const domain::Principal& principal) {
  const DispatchRuleRef& ref = *selection.rule_ref;
  const auto number = vocab::records::parse_plain_version_text(ref.version);
  if (!number) return invalid();  // validate() has already refused such a text
  KV_TRY(const std::optional<DispatchRule> rule, reads.rule_version(ref.rule_id, *number));
  if (!rule) return fail(ApplicationError::Kind::NotFound);
  std::vector<std::string_view> candidates{rule->definition.primary_instance_id};
  candidates.insert(candidates.end(), rule->definition.fallback_instance_ids.begin(),
                    rule->definition.fallback_instance_ids.end());
  const auto chosen = std::ranges::find(candidates, selection.instance.instance_id);
  if (chosen == candidates.end()) return fail(ApplicationError::Kind::Forbidden);
  const auto k = static_cast<std::size_t>(chosen - candidates.begin());
  if (k > 0 && !rule->definition.allow_pre_start_fallback && !is_user(principal)) {
    return fail(ApplicationError::Kind::Forbidden);
  }
  if (selection.skipped_candidates.size() != k) return fail(ApplicationError::Kind::Forbidden);
  for (std::size_t i = 0; i < k; ++i) {
    if (selection.skipped_candidates[i].instance_id != candidates[i]) return fail(ApplicationError::Kind::Forbidden);
  }
  return {};
}

}  // namespace

const json::Record& describe(json::of<DispatchCandidateSkip>) { return skip_form; }
const json::Record& describe(json::of<DispatchSelection>) { return selection_form; }
const json::Record& describe(json::of<RetryDispatchCheck>) { return retry_form; }
const json::Record& describe(json::of<DispatchApproval>) { return approval_form; }
const json::Record& describe(json::of<DispatchSelectionGrant>) { return grant_form; }

Result<void> DispatchSelection::validate() const {
  using vocab::identity::is_valid_id;
  using records::valid_text;
  if (!version_text(policy_version)) return invalid();
  if (rule_ref && (!is_valid_id(rule_ref->rule_id) || !version_text(rule_ref->version))) return invalid();
  if (!is_valid_id(instance.instance_id) || !version_text(instance.version) || !valid_text(instance.label) ||
      !valid_text(instance.runtime)) {
    return invalid();
  }
  if (mode != "fine" && mode != "automatic") return invalid();
  if (per_run_max_turns && (*per_run_max_turns < 1 || *per_run_max_turns > customization::max_per_run_turns)) {
    return invalid();
  }
  if (skipped_candidates.size() > records::max_list_entries) return invalid();
  if (!valid_text(native_configuration_source)) return invalid();
  if (!valid_text(model.kind) || !valid_text(model.source) || !optional_text(model.id)) return invalid();
  if (!valid_text(tools.strategy) || !valid_text(tools.external_mcp) || !valid_text(tools.skills)) return invalid();
  if (tools.builtin_tools && (tools.builtin_tools->size() > records::max_list_entries ||
                              !std::ranges::all_of(*tools.builtin_tools, [](const std::string& t) { return valid_text(t); }))) {
    return invalid();
  }
  for (const DispatchCandidateSkip& skip : skipped_candidates) {
    if (!is_valid_id(skip.instance_id) || !valid_text(skip.reason)) return invalid();
  }
  return {};
}

Result<void> DispatchApproval::validate() const {
  using vocab::identity::is_valid_id;
  KV_TRY_VOID(selection.validate());
  if (retry && (!is_valid_id(retry->after) || !is_valid_id(retry->side_effect_check_id) ||
                !records::valid_text(retry->reason))) {
    return invalid();
  }
  return {};
}

namespace records {

Result<void> check_dispatch_selection(const DispatchSelectionReads& reads, std::string_view task_id,
                                      const TaskExecutionPolicy& policy, const DispatchApproval& approval,
                                      const domain::Principal& principal,
                                      const std::optional<ExecutionSnapshot>& snapshot) {
  const DispatchSelection& selection = approval.selection;
  KV_TRY_VOID(selection.validate());
  if (selection.policy_version != policy.version) return fail(ApplicationError::Kind::VersionConflict);
  if (selection.rule_ref) {
    if (!policy.rule_ref || *policy.rule_ref != *selection.rule_ref) return fail(ApplicationError::Kind::Forbidden);
  } else if (policy.rule_ref && !is_user(principal)) {
    return fail(ApplicationError::Kind::Forbidden);
  }

  KV_TRY(const std::optional<TaskCustomization> customization, reads.customization(task_id));
  std::optional<ToolSelection> tools = policy.tools;
  if (!tools && customization) tools = customization->execution.tools;
  KV_TRY_VOID(tool_resources::check_pinned_tool_selection(tools, selection.tools, principal));

  const auto limit = applying_turn_limit(
      policy.per_run_max_turns, customization ? customization->execution.per_run_max_turns : std::nullopt);
  if (selection.per_run_max_turns != limit) return fail(ApplicationError::Kind::BindingMismatch);

  if (snapshot && (selection.instance != snapshot->instance || selection.mode != snapshot->mode ||
                   selection.model != snapshot->model || selection.tools != snapshot->tools ||
                   selection.project_max_turns_at_dispatch != snapshot->project_max_turns_at_dispatch ||
                   selection.native_configuration_source != snapshot->native_configuration_source)) {
    return fail(ApplicationError::Kind::BindingMismatch);
  }

  if (!selection.rule_ref) {
    if (!selection.skipped_candidates.empty()) return invalid();
    return {};
  }
  return check_rule_candidates(reads, selection, principal);
}

}  // namespace records
}  // namespace korvelin::application
