#pragma once
// One change of a plan: create a draft, update a draft, or materialize it
// (freeze it and name the task made for each step), with or without a
// dispatch rule version per step. Its compact JSON is part of the journalled
// request of every plan command, so the same command always writes the same
// bytes: an object whose one key is the variant's name, members in the
// order below, map keys in ascending byte order, absent optionals as null.
#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/plan.hpp"
#include "korvelin-support/json/record.hpp"

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvelin::application {

namespace plan_command {
struct Create {
  std::optional<TemplateRef> template_ref;
  PlanDefinition definition;
  std::map<std::string, std::string> role_bindings;  // role id → instance id
  bool operator==(const Create&) const = default;
};
struct Update {
  PlanDefinition definition;
  std::map<std::string, std::string> role_bindings;
  bool operator==(const Update&) const = default;
};
struct Materialize {
  std::optional<std::string> coordinator;
  std::vector<PlanTask> tasks;
  bool operator==(const Materialize&) const = default;
};
struct MaterializeWithRules {
  std::optional<std::string> coordinator;
  std::vector<PlanTask> tasks;
  std::map<std::string, DispatchRuleRef> rule_refs;  // step id → rule version
  bool operator==(const MaterializeWithRules&) const = default;
};
}  // namespace plan_command

// Members a variant does not list are skipped when read.
struct PlanCommand : std::variant<plan_command::Create, plan_command::Update, plan_command::Materialize,
                                  plan_command::MaterializeWithRules> {
  using variant::variant;
};
const json::Variant& describe(json::of<PlanCommand>);

}  // namespace korvelin::application
