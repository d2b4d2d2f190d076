#pragma once
// Re-grounding of an agent session after a compaction, a resume or a new
// coordinator session: the session's open need, and the turn that carried
// the re-ground text with whether its delivery was confirmed.
#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class ContextRegroundReason : std::uint8_t { Compacted, Resumed, NewCoordinatorSession };
const json::Words& describe(json::of<ContextRegroundReason>);

struct ContextRegroundPending {
  std::string id;  // the recording command's id; a delivery names it as its marker
  std::string attempt_id;
  ContextRegroundReason reason = ContextRegroundReason::Compacted;
  std::uint64_t observed_at_ms = 0;
  std::optional<std::string> carried_by;  // none until a turn carries the text
  bool operator==(const ContextRegroundPending&) const = default;
};
const json::Record& describe(json::of<ContextRegroundPending>);

struct ContextRegroundDelivery {
  std::string session_id;
  std::string marker_id;
  ContextRegroundReason reason = ContextRegroundReason::Compacted;
  std::uint64_t state_version = 0;
  bool delivered = false;
  bool operator==(const ContextRegroundDelivery&) const = default;
};
const json::Record& describe(json::of<ContextRegroundDelivery>);

}  // namespace korvelin::collab::lab_state
