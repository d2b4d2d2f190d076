#pragma once
// The instance-settings command: one agent instance of the team saved with
// its version raised by one (a new instance starts at version 1), every
// version it reaches kept in `instance_versions`, and its standing
// instructions set, removed or left as they are. A change of the
// coordinator instance's model is announced in the conversation in the
// same transaction.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// The standing instructions a save carries: none leaves the stored text, an
// inner none removes it, a text replaces it.
using StandingInstructions = std::optional<std::optional<std::string>>;

struct InstanceSettingsChange {
  // As it is to be stored, its `version` aside: the request carries the
  // caller's value, the change sets the version.
  lab_state::AgentInstance instance;
  std::uint64_t expected_version = 0;  // the instance's version the caller saw; 0 for a new one
  // An executor session of the instance runs a task with another runtime or
  // profile than `instance` has.
  bool executor_busy = false;
  StandingInstructions instructions;
};

struct SavedInstanceSettings {
  // Of "model", "reasoning_effort", "service_tier", "fast_mode" and
  // "ultracode", in this order, those that changed; empty for a new instance.
  std::vector<std::string> changed;
  lab_state::AgentInstance instance;  // as stored
};

namespace changes {
// VersionConflict when the instance's version (0 when it does not exist) is
// not the expected one; CoordinatorLocked when the instance is the
// coordinator with a recorded session and the save would change its
// runtime or profile (or it is missing); WorkerInstanceBusy when the save
// creates the instance or changes its runtime or profile while an executor
// session runs; InvalidInput when the version cannot grow.
StoreResult<SavedInstanceSettings> apply_instance_settings(lab_state::LabState& state,
                                                           const InstanceSettingsChange& change);
}  // namespace changes

// [null,{instance,"standing_instructions":…}] under the caller's id: the
// instance's members in their stored order, then the instructions (a text,
// or null to remove them) when the save carries them. The model switch
// notice goes under "<command id>-model-switch".
StoreResult<store::CommandOutcome<SavedInstanceSettings>> update_instance_settings(
    CollaborationStore& store, std::string_view command_id, const InstanceSettingsChange& change,
    const support::Clock& clock = support::SystemClock::instance());

}  // namespace korvelin::collab::commands
