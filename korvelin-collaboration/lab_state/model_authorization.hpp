#pragma once
// What the user allowed a conversation's agents to use (native
// configuration, model calls, a turn budget, limits on reported usage), and
// the model choices per instance and per run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::lab_state {

// Every member defaulted, so `{}` is a complete value; unknown members are
// refused. `tokens` travels as a string of decimal digits.
struct ReportedBudgetLimits {
  std::optional<std::uint64_t> tokens;
  std::optional<vocab::UsdAmount> cost_usd;
  bool allow_unpriced = false;
  bool count_estimates = false;
  bool operator==(const ReportedBudgetLimits&) const = default;
};
const json::Record& describe(json::of<ReportedBudgetLimits>);

// The reading error of a `tokens` text that is not plain digits.
inline constexpr std::string_view token_count_error = "expected integer token count";

struct ModelAuthorization {
  bool configured = false;
  bool native_config = false;
  bool model_calls = false;
  std::uint32_t max_turns = 0;  // 0 sets no limit
  std::uint32_t used_turns = 0;
  ReportedBudgetLimits reported_budget;
  bool operator==(const ModelAuthorization&) const = default;
};
const json::Record& describe(json::of<ModelAuthorization>);

struct ModelChoice {
  bool all_configured = false;      // written only when true
  std::vector<std::string> models;  // written only when not empty
  bool operator==(const ModelChoice&) const = default;
};
const json::Record& describe(json::of<ModelChoice>);

struct RunModel {
  std::optional<std::string> model;
  std::optional<std::string> reasoning_effort;
  bool operator==(const RunModel&) const = default;
};
const json::Record& describe(json::of<RunModel>);

}  // namespace korvelin::collab::lab_state
