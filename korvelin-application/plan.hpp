#pragma once
// Plans and templates: roles and steps with dependencies that become one
// task a step, the customization that each generated task carries, and the
// accepted revisions of the tasks it depends on.
#include "korvelin-application/execution_intent.hpp"
#include "korvelin-application/records.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::application {

enum class ReviewPolicy : std::uint8_t { coordinator_or_user, user_required };
inline constexpr std::string_view review_policy_words[] = {"coordinator_or_user", "user_required"};
inline constexpr json::Words review_policy_table{"ReviewPolicy", review_policy_words};
constexpr const json::Words& describe(json::of<ReviewPolicy>) { return review_policy_table; }

enum class PlanState : std::uint8_t { draft, materialized };
inline constexpr std::string_view plan_state_words[] = {"draft", "materialized"};
inline constexpr json::Words plan_state_table{"PlanState", plan_state_words};
constexpr const json::Words& describe(json::of<PlanState>) { return plan_state_table; }

struct RoleDefinition {
  std::string role_id;
  std::string label;
  std::string instructions;
  bool operator==(const RoleDefinition&) const = default;
};
const json::Record& describe(json::of<RoleDefinition>);

// Refuses unknown members.
struct StepDefinition {
  std::string step_id;
  std::string title;
  std::string role_id;
  domain::Requirements requirements;
  std::vector<std::string> depends_on;
  ReviewPolicy review_policy = ReviewPolicy::coordinator_or_user;
  ExecutionIntent execution;
  bool operator==(const StepDefinition&) const = default;
};
const json::Record& describe(json::of<StepDefinition>);

// Refuses unknown members.
struct PlanDefinition {
  std::string name;
  std::string description;
  std::vector<RoleDefinition> roles;
  std::vector<StepDefinition> steps;
  bool operator==(const PlanDefinition&) const = default;
};
const json::Record& describe(json::of<PlanDefinition>);

struct TemplateRef {
  std::string template_id;
  std::string version;  // plain digits; leading zeros accepted
  bool operator==(const TemplateRef&) const = default;
};
const json::Record& describe(json::of<TemplateRef>);

struct PlanTask {
  std::string step_id;
  std::string task_id;
  bool operator==(const PlanTask&) const = default;
};
const json::Record& describe(json::of<PlanTask>);

struct PlanView {
  std::string plan_id;
  std::string version;  // decimal text
  PlanState state = PlanState::draft;
  std::optional<TemplateRef> template_ref;
  PlanDefinition definition;
  std::map<std::string, std::string> role_bindings;  // role id → executor
  std::vector<PlanTask> tasks;
  std::optional<std::string> created_by;  // key left out when none
  bool operator==(const PlanView&) const = default;
};
const json::Record& describe(json::of<PlanView>);

struct DependencyView {
  std::string task_id;
  std::string step_id;
  std::string title;  // absent reads as empty; null is refused
  std::uint32_t current_revision = 0;
  bool satisfied = false;
  std::optional<std::string> acceptance_id;
  bool operator==(const DependencyView&) const = default;
};
const json::Record& describe(json::of<DependencyView>);

struct DependencyAcceptance {
  std::string task_id;
  std::uint32_t revision = 0;
  std::string acceptance_id;
  bool operator==(const DependencyAcceptance&) const = default;
};
const json::Record& describe(json::of<DependencyAcceptance>);

struct TaskCustomization {
  std::string plan_id;
  std::string plan_version;
  std::string step_id;
  std::optional<TemplateRef> template_ref;
  RoleDefinition role;
  std::string default_instance_id;
  ReviewPolicy review_policy = ReviewPolicy::coordinator_or_user;
  ExecutionIntent execution;
  std::vector<DependencyView> dependencies;
  bool operator==(const TaskCustomization&) const = default;
};
const json::Record& describe(json::of<TaskCustomization>);

namespace customization {

// The whole check of a plan definition, first failing rule first; every
// failure is InvalidPlan except the pinned-resource check's InvalidInput.
Result<void> validate_plan(const PlanDefinition& plan);

// InvalidPlan for a template id that is not an identifier, InvalidInput
// for a version that is not 1..2^63−2 in plain digits.
Result<void> validate_template_ref(const TemplateRef& ref);

// The accepted revisions of a task's dependencies, in order;
// DependencyUnsatisfied at the first one without an acceptance.
Result<std::vector<DependencyAcceptance>> acceptances_from_dependencies(std::vector<DependencyView> views);

}  // namespace customization
}  // namespace korvelin::application
