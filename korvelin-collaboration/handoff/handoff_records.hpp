#pragma once
// Coordinator handoffs as the conversation state keeps them: the one in
// progress (which locks coordinator changes while present) and the lasting
// record of each performed handoff.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/handoff/coordinator_preview.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::handoff {

struct PendingHandoff {
  std::string command_id;
  HandoffConfirmation confirmation;
  bool operator==(const PendingHandoff&) const = default;
};
const json::Record& describe(json::of<PendingHandoff>);

enum class HandoffStatus : std::uint8_t { Pending, Delivered, Processed, Superseded };
const json::Words& describe(json::of<HandoffStatus>);

struct HandoffContext {
  std::string command_id;
  std::optional<std::string> from_instance_id;  // none when there was no coordinator
  std::optional<std::string> to_instance_id;
  std::vector<std::string> task_ids;
  std::string summary;
  std::string note;
  HandoffStatus status = HandoffStatus::Pending;
  std::optional<std::string> turn_id;  // none until a coordinator turn carries the context
  bool operator==(const HandoffContext&) const = default;
};
const json::Record& describe(json::of<HandoffContext>);

}  // namespace korvelin::collab::handoff
