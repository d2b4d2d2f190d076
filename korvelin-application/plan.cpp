#include "korvelin-application/plan.hpp"

#include "korvelin-application/command_application.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <algorithm>
#include <set>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field role_fields[] = {field<&RoleDefinition::role_id>("role_id"), field<&RoleDefinition::label>("label"),
                                 field<&RoleDefinition::instructions>("instructions")};
constexpr Record role_form{"RoleDefinition", role_fields};

constexpr Field step_fields[] = {
    field<&StepDefinition::step_id>("step_id"),         field<&StepDefinition::title>("title"),
    field<&StepDefinition::role_id>("role_id"),         field<&StepDefinition::requirements>("requirements"),
    field<&StepDefinition::depends_on>("depends_on"),   field<&StepDefinition::review_policy>("review_policy"),
    field<&StepDefinition::execution>("execution"),
};
constexpr Record step_form{"StepDefinition", step_fields, Unknown::refuse};

constexpr Field definition_fields[] = {
    field<&PlanDefinition::name>("name"), field<&PlanDefinition::description>("description"),
    field<&PlanDefinition::roles>("roles"), field<&PlanDefinition::steps>("steps")};
constexpr Record definition_form{"PlanDefinition", definition_fields, Unknown::refuse};

constexpr Field template_ref_fields[] = {field<&TemplateRef::template_id>("template_id"),
                                         field<&TemplateRef::version>("version")};
constexpr Record template_ref_form{"TemplateRef", template_ref_fields};

constexpr Field plan_task_fields[] = {field<&PlanTask::step_id>("step_id"), field<&PlanTask::task_id>("task_id")};
constexpr Record plan_task_form{"PlanTask", plan_task_fields};

constexpr Field plan_view_fields[] = {
    field<&PlanView::plan_id>("plan_id"),
    field<&PlanView::version>("version"),
    field<&PlanView::state>("state"),
    field<&PlanView::template_ref>("template_ref"),
    field<&PlanView::definition>("definition"),
    field<&PlanView::role_bindings>("role_bindings"),
    field<&PlanView::tasks>("tasks"),
    field<&PlanView::created_by>("created_by", omit_if_none),
};
constexpr Record plan_view_form{"PlanView", plan_view_fields};

constexpr Field dependency_view_fields[] = {
    field<&DependencyView::task_id>("task_id"),
    field<&DependencyView::step_id>("step_id"),
    field<&DependencyView::title>("title", defaulted),
    field<&DependencyView::current_revision>("current_revision"),
    field<&DependencyView::satisfied>("satisfied"),
    field<&DependencyView::acceptance_id>("acceptance_id"),
};
constexpr Record dependency_view_form{"DependencyView", dependency_view_fields};

constexpr Field acceptance_fields[] = {field<&DependencyAcceptance::task_id>("task_id"),
                                       field<&DependencyAcceptance::revision>("revision"),
                                       field<&DependencyAcceptance::acceptance_id>("acceptance_id")};
constexpr Record acceptance_form{"DependencyAcceptance", acceptance_fields};

constexpr Field customization_fields[] = {
    field<&TaskCustomization::plan_id>("plan_id"),
    field<&TaskCustomization::plan_version>("plan_version"),
    field<&TaskCustomization::step_id>("step_id"),
    field<&TaskCustomization::template_ref>("template_ref"),
    field<&TaskCustomization::role>("role"),
    field<&TaskCustomization::default_instance_id>("default_instance_id"),
    field<&TaskCustomization::review_policy>("review_policy"),
    field<&TaskCustomization::execution>("execution"),
    field<&TaskCustomization::dependencies>("dependencies"),
};
constexpr Record customization_form{"TaskCustomization", customization_fields};


bool roles_hold(const std::vector<RoleDefinition>& roles) {
  std::set<std::string_view> seen;
  return std::ranges::all_of(roles, [&](const RoleDefinition& role) {
    return customization::check_plan_identifier(role.role_id) && records::valid_text(role.label) &&
           role.instructions.size() <= records::max_text_bytes && seen.insert(role.role_id).second;
  });
}

Result<void> check_step(const StepDefinition& step, const PlanDefinition& plan, std::set<std::string_view>& seen) {
  if (!customization::check_plan_identifier(step.step_id) || !records::valid_text(step.title)) return invalid_plan();
  if (!seen.insert(step.step_id).second) return invalid_plan();
  if (std::ranges::find(plan.roles, step.role_id, &RoleDefinition::role_id) == plan.roles.end()) return invalid_plan();
  if (!records::requirements_from_input(step.requirements)) return invalid_plan();
  const domain::Requirements& r = step.requirements;
  if (!records::valid_text(r.goal) || !records::valid_text(r.work_scope)) return invalid_plan();
  const auto texts_hold = [](const std::vector<std::string>& texts) {
    return std::ranges::all_of(texts, [](const std::string& text) { return records::valid_text(text); });
  };
  if (!texts_hold(r.deliverables) || !texts_hold(r.acceptance_criteria)) return invalid_plan();
  if (r.deliverables.size() > records::max_list_entries || r.acceptance_criteria.size() > records::max_list_entries) {
    return invalid_plan();
  }
  return customization::validate_execution_intent(step.execution);
}

bool dependencies_hold(const PlanDefinition& plan) {
  for (const StepDefinition& step : plan.steps) {
    std::set<std::string_view> named;
    for (const std::string& dependency : step.depends_on) {
      if (dependency == step.step_id || !named.insert(dependency).second) return false;
      if (std::ranges::find(plan.steps, dependency, &StepDefinition::step_id) == plan.steps.end()) return false;
    }
  }
  return true;
}

// Passes over the steps until every step is done, or a pass adds nothing
// (a cycle). A step with dependencies joins once all of them are done.
bool acyclic(const PlanDefinition& plan) {
  std::set<std::string_view> done;
  std::size_t previous = 0;
  while (true) {
    for (const StepDefinition& step : plan.steps) {
      const bool ready = step.depends_on.empty() ||
                         (!done.empty() && std::ranges::all_of(step.depends_on, [&](const std::string& d) {
                           return done.contains(d);
                         }));
      if (ready) done.insert(step.step_id);
    }
    if (done.size() == plan.steps.size()) return true;
    if (done.size() == previous) return false;
    previous = done.size();
  }
}

}  // namespace

const json::Record& describe(json::of<RoleDefinition>) { return role_form; }
const json::Record& describe(json::of<StepDefinition>) { return step_form; }
const json::Record& describe(json::of<PlanDefinition>) { return definition_form; }
const json::Record& describe(json::of<TemplateRef>) { return template_ref_form; }
const json::Record& describe(json::of<PlanTask>) { return plan_task_form; }
const json::Record& describe(json::of<PlanView>) { return plan_view_form; }
const json::Record& describe(json::of<DependencyView>) { return dependency_view_form; }
const json::Record& describe(json::of<DependencyAcceptance>) { return acceptance_form; }
const json::Record& describe(json::of<TaskCustomization>) { return customization_form; }

namespace customization {

Result<void> validate_plan(const PlanDefinition& plan) {
  if (!records::valid_text(plan.name) || plan.description.size() > records::max_text_bytes) return invalid_plan();
  if (plan.roles.empty() || plan.roles.size() > records::max_list_entries) return invalid_plan();
  if (plan.steps.empty() || plan.steps.size() > records::max_list_entries) return invalid_plan();
  if (!roles_hold(plan.roles)) return invalid_plan();
  std::set<std::string_view> seen;
  for (const StepDefinition& step : plan.steps) KV_TRY_VOID(check_step(step, plan, seen));
  if (!dependencies_hold(plan) || !acyclic(plan)) return invalid_plan();
  return {};
}

Result<void> validate_template_ref(const TemplateRef& ref) {
  if (!check_plan_identifier(ref.template_id)) return invalid_plan();
  if (!vocab::records::parse_plain_version_text(ref.version)) return invalid();
  return {};
}

Result<std::vector<DependencyAcceptance>> acceptances_from_dependencies(std::vector<DependencyView> views) {
  std::vector<DependencyAcceptance> acceptances;
  acceptances.reserve(views.size());
  for (DependencyView& view : views) {
    if (!view.acceptance_id) return std::unexpected<ApplicationError>(ApplicationError::Kind::DependencyUnsatisfied);
    acceptances.push_back(
        DependencyAcceptance{std::move(view.task_id), view.current_revision, std::move(*view.acceptance_id)});
  }
  return acceptances;
}

}  // namespace customization
}  // namespace korvelin::application
