#pragma once
// How a conversation is steered: its control mode, wake-up mode and control
// state as stored in the conversation state, and the binding of a control to
// one agent session attempt.
#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class ControlMode : std::uint8_t { Automatic, Fine };
const json::Words& describe(json::of<ControlMode>);

enum class CoordinatorWakeupMode : std::uint8_t { Auto, Confirm };
const json::Words& describe(json::of<CoordinatorWakeupMode>);

enum class ControlState : std::uint8_t { Active, Paused };
const json::Words& describe(json::of<ControlState>);

// A control bound to one attempt of an agent session, or to one turn of it.
struct ControlBinding {
  std::string session_id;
  std::string attempt_id;
  std::optional<std::string> turn_id;  // written as null when the binding is to the whole attempt
  bool operator==(const ControlBinding&) const = default;
};
const json::Record& describe(json::of<ControlBinding>);

}  // namespace korvelin::collab::lab_state
