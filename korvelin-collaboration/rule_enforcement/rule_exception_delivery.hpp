#pragma once
// The progress of carrying out the user's decision on a proposed exception
// to a task-type rule, kept as the "rule_exception_delivery" execution
// control record under the decision's command id, so that a repeated
// decision neither creates a second task nor posts a second message: the
// ids are made once and reused, and a stored `result` is taken as the
// outcome instead of producing it again.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab::rule_enforcement {

// Passes over members it does not know. `result` absent or null is none,
// and none is written as null; the array form may end before it.
struct RuleExceptionDelivery {
  std::string message;  // "rule-decision-" + 32 hex: the message reporting the decision
  std::string finish;   // "rule-resolved-" + 32 hex: the command closing it
  std::optional<json::Value> result;
  bool operator==(const RuleExceptionDelivery&) const = default;
};
const json::Record& describe(json::of<RuleExceptionDelivery>);

}  // namespace korvelin::collab::rule_enforcement
