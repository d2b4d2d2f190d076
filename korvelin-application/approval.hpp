#pragma once
// One request that waits for, or has received, a decision by the user or by
// the Lab's automatic rules; kept in the conversation state's `approvals`
// under its id.
#include "korvelin-support/json/record.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace korvelin::application {

struct Approval {
  std::string id;
  std::optional<std::string> task_id;
  std::string instance_id;
  // Free text: the engine raises "dispatch", "revision", "plan",
  // "new_task_rule", "task_mutation", "scheduled_check" and "mcp_call", and
  // a native session's permission request brings its own.
  std::string kind;
  std::string summary;
  json::Value payload;  // any JSON value, null included
  std::optional<bool> decision;  // none while undecided

  // Field by field; the payload as JSON values whose numbers must also be of
  // the same kind, so 1 and 1.0 differ.
  friend bool operator==(const Approval& a, const Approval& b);
};
const json::Record& describe(json::of<Approval>);

}  // namespace korvelin::application
