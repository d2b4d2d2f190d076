#pragma once
// The preview of a coordinator selection that the user confirms before a
// handoff: who coordinates before and after, what blocks handing over now,
// and what happens to each task. The confirmation carries the preview back
// unchanged, so every member takes part in the comparison with a rebuilt one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::handoff {

// An agent instance as it stood when the preview was made.
struct HandoffIdentity {
  std::string instance_id;
  std::string label;
  std::string version;  // decimal digits
  bool operator==(const HandoffIdentity&) const = default;
};
const json::Record& describe(json::of<HandoffIdentity>);

// One reason the present coordinator cannot hand over at once.
struct HandoffBlocker {
  std::string code;
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
  std::string detail;
  bool operator==(const HandoffBlocker&) const = default;
};
const json::Record& describe(json::of<HandoffBlocker>);

// One step a confirmed handoff performs on a task: "revoke_authorization",
// "withdraw_dispatch" or "rebind".
struct HandoffAction {
  std::string kind;
  std::optional<std::string> run_id;
  std::optional<std::string> authorization_id;
  bool operator==(const HandoffAction&) const = default;
};
const json::Record& describe(json::of<HandoffAction>);

struct HandoffTaskPreview {
  std::string task_id;
  std::string title;
  std::string version;  // decimal digits
  std::uint32_t revision = 0;
  std::string status;  // the task's status text; any text reads
  bool transfer = false;
  std::optional<std::string> from_instance_id;
  std::optional<std::string> to_instance_id;
  std::vector<HandoffAction> actions;
  bool operator==(const HandoffTaskPreview&) const = default;
};
const json::Record& describe(json::of<HandoffTaskPreview>);

struct CoordinatorPreview {
  std::string project_id;
  std::string version;  // the conversation state's version, as decimal digits
  std::optional<HandoffIdentity> from;
  std::optional<HandoffIdentity> to;
  std::vector<std::string> executor_ids;
  lab_state::ControlMode mode = lab_state::ControlMode::Automatic;
  bool requires_handoff = false;
  std::vector<HandoffBlocker> blockers;
  std::vector<HandoffTaskPreview> tasks;
  std::string summary;
  bool operator==(const CoordinatorPreview&) const = default;
};
const json::Record& describe(json::of<CoordinatorPreview>);

struct HandoffConfirmation {
  CoordinatorPreview expected_preview;
  std::string note;  // may be empty
  bool operator==(const HandoffConfirmation&) const = default;
};
const json::Record& describe(json::of<HandoffConfirmation>);

}  // namespace korvelin::collab::handoff
