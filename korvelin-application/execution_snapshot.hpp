#pragma once
// What was settled for a task's runs once an agent instance was chosen: the
// instance as it stood, the model and tools that apply and why, and, for a
// task made from a plan step, the whole frozen execution configuration.
// Also the record of one raise of a run's turn limit. Every record here
// skips unknown members.
#include "korvelin-application/plan.hpp"
#include "korvelin-application/tool_resources.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvelin::application {

// kind "explicit" or "inherit"; source "task", "instance" or "native".
struct ResolvedModel {
  std::string kind;
  std::optional<std::string> id;  // written as null when none
  std::string source;
  bool operator==(const ResolvedModel&) const = default;
};
const json::Record& describe(json::of<ResolvedModel>);

// strategy "native_inherited", "inherit_plus_pinned" or
// "claude_fine_restricted"; external_mcp and skills "inherited_unknown" or
// "disabled".
struct ResolvedTools {
  std::string strategy;
  std::optional<std::vector<std::string>> builtin_tools;  // none: not restricted; written as null
  std::string external_mcp;
  std::string skills;
  bool selection_supported = false;
  std::vector<FrozenToolResource> requested_resources;  // left out when empty; null refused
  std::optional<FrozenToolSet> frozen_set;               // left out when none
  bool operator==(const ResolvedTools&) const = default;
};
const json::Record& describe(json::of<ResolvedTools>);

struct SnapshotInstance {
  std::string instance_id;
  std::string version;  // decimal text, never a JSON number
  std::string label;
  std::string runtime;
  // Each left out when none.
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> service_tier;
  std::optional<bool> fast_mode;
  std::optional<bool> ultracode;
  bool operator==(const SnapshotInstance&) const = default;
};
const json::Record& describe(json::of<SnapshotInstance>);

struct ExecutionSnapshot {
  std::optional<TemplateRef> template_ref;  // written as null when none
  std::string plan_id;
  std::string plan_version;
  std::string step_id;
  SnapshotInstance instance;
  RoleDefinition role;
  std::string mode;  // "automatic" or "fine"
  ResolvedModel model;
  ResolvedTools tools;
  std::optional<std::uint32_t> per_run_max_turns;
  std::uint32_t project_max_turns_at_dispatch = 0;
  std::vector<DependencyAcceptance> dependencies;  // empty for an authorization; filled per run
  std::string native_configuration_source;         // "owned_instance_profile"
  bool operator==(const ExecutionSnapshot&) const = default;
};
const json::Record& describe(json::of<ExecutionSnapshot>);

struct RunBudgetGrant {
  std::string command_id;
  std::uint32_t previous_limit = 0;
  std::uint32_t new_limit = 0;
  std::string reason;
  bool operator==(const RunBudgetGrant&) const = default;
};
const json::Record& describe(json::of<RunBudgetGrant>);

namespace customization {

// A run's copy of its authorization's snapshot, with the dependencies as
// they stand now; DependencyUnsatisfied when one has no acceptance.
Result<ExecutionSnapshot> snapshot_for_run(const ExecutionSnapshot& authorized, std::vector<DependencyView> dependencies);

}  // namespace customization
}  // namespace korvelin::application
