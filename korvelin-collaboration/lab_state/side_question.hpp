#pragma once
// One side question the user asked beside the main conversation, answered
// in an isolated side session next to the coordinator's.
#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class SideQuestionStatus : std::uint8_t { Asking, Answered, Error };
const json::Words& describe(json::of<SideQuestionStatus>);

// No check across members: an answered exchange without an answer reads as
// it stands.
struct SideQuestionExchange {
  std::string id;
  std::string command_id;
  std::string question;
  std::optional<std::string> answer;
  SideQuestionStatus status = SideQuestionStatus::Asking;
  std::optional<std::string> error;
  std::optional<std::uint64_t> asked_at_ms;
  std::optional<std::uint64_t> answered_at_ms;
  std::optional<std::string> session_id;  // left out when none
  std::optional<std::string> turn_id;     // left out when none
  bool operator==(const SideQuestionExchange&) const = default;
};
const json::Record& describe(json::of<SideQuestionExchange>);

}  // namespace korvelin::collab::lab_state
