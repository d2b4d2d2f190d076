#pragma once
// What the dispatch guard keeps about a dispatched task (its origin key, plan
// step, write scope and the overlaps met at dispatch), the key it checks a
// repeat against, and the outcome it stores with the dispatch tool call so
// that a repeated call gets the same answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::dispatch_guard {

// One step of a saved plan.
struct PlanStepRef {
  std::string plan_id;
  std::string step_id;
  bool operator==(const PlanStepRef&) const = default;
};
const json::Record& describe(json::of<PlanStepRef>);

// Another task whose write scope overlapped.
struct ScopeOverlap {
  std::string task_id;
  std::string title;
  std::optional<std::string> executor_id;  // left out when none
  std::vector<std::string> paths;          // always written, also when empty
  bool pending_approval = false;           // written only when true
  bool operator==(const ScopeOverlap&) const = default;
};
const json::Record& describe(json::of<ScopeOverlap>);

// The guard of one task; every member is left out when empty, so a guard
// with nothing is `{}`.
struct DispatchGuard {
  std::optional<std::string> origin_key;
  std::optional<PlanStepRef> plan_step;
  std::vector<std::string> scope_paths;
  std::vector<ScopeOverlap> overlaps;
  bool operator==(const DispatchGuard&) const = default;
};
const json::Record& describe(json::of<DispatchGuard>);

// The first three members of a guard: what a repeated dispatch is matched on.
struct DispatchGuardKey {
  std::optional<std::string> origin_key;
  std::optional<PlanStepRef> plan_step;
  std::vector<std::string> scope_paths;
  bool operator==(const DispatchGuardKey&) const = default;
};
const json::Record& describe(json::of<DispatchGuardKey>);

// Built as a JSON value (keys in byte order) and stored as the dispatch tool
// call's result.
struct GuardOutcome {
  json::Value repeat;  // the earlier answer for a repeated dispatch; null when none
  std::vector<std::string> paths;
  std::vector<ScopeOverlap> overlaps;
  std::uint64_t unscoped_active = 0;
  std::uint64_t active = 0;
  friend bool operator==(const GuardOutcome& a, const GuardOutcome& b);
};
const json::Record& describe(json::of<GuardOutcome>);

}  // namespace korvelin::collab::dispatch_guard
