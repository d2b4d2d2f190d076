#pragma once
// How the work of a plan step, or of a task made from it, is executed:
// the model, the tools, and the turn limit of one run. The two selections
// are internally tagged by `kind`.
//
// The selections belong to the coordinator and selection records; they are
// declared here, beside the one record of this library that holds them, so
// that the task records do not depend on a library above them.
#include "korvelin-application/records.hpp"
#include "korvelin-application/tool_resource_ref.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvelin::application {

namespace model_selection {
struct Inherit {
  bool operator==(const Inherit&) const = default;
};
struct Explicit {
  std::string id;
  bool operator==(const Explicit&) const = default;
};
}  // namespace model_selection

// "inherit" (no other member) or "explicit" with the model `id`.
struct ModelSelection : std::variant<model_selection::Inherit, model_selection::Explicit> {
  using variant::variant;
};
const json::Variant& describe(json::of<ModelSelection>);

namespace tool_selection {
struct Inherit {
  bool operator==(const Inherit&) const = default;
};
struct InheritPlusPinned {
  std::vector<ToolResourceRef> resources;
  bool operator==(const InheritPlusPinned&) const = default;
};
struct Selected {
  std::vector<std::string> builtin_tools;
  std::vector<std::string> mcp_servers;
  std::vector<std::string> skills;
  bool operator==(const Selected&) const = default;
};
}  // namespace tool_selection

// "inherit", "inherit_plus_pinned" with the pinned `resources`, or
// "selected" with exactly the listed tools.
struct ToolSelection
    : std::variant<tool_selection::Inherit, tool_selection::InheritPlusPinned, tool_selection::Selected> {
  using variant::variant;
};
const json::Variant& describe(json::of<ToolSelection>);

struct ExecutionIntent {
  ModelSelection model;
  ToolSelection tools;
  // The form takes 0..4294967295; the plan check asks for 1..10000.
  std::optional<std::uint32_t> per_run_max_turns;
  bool operator==(const ExecutionIntent&) const = default;
};
const json::Record& describe(json::of<ExecutionIntent>);

namespace customization {

inline constexpr std::uint32_t max_per_run_turns = 10000;

// A plan identifier: at most 512 bytes and passing `identity::check`.
bool check_plan_identifier(std::string_view id);

// The rules a plan step's intent must keep, in this order: the turn limit
// (1..10000 when present), an explicit model id (not blank, at most 16384
// bytes), then the tool selection: "selected" built-in tools among the four
// names, each once, then MCP servers and skills (at most 100 plan
// identifiers each, none repeated within its list); "inherit_plus_pinned"
// resources by the pinned-resource check, whose InvalidInput passes
// through. Every other breach is InvalidPlan.
Result<void> validate_execution_intent(const ExecutionIntent& intent);

}  // namespace customization
}  // namespace korvelin::application
