#pragma once
// The conversation's current coordinator: the instance that plans and
// dispatches the work, and its agent session when one is recorded.
#include <optional>
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

struct Coordinator {
  std::string instance_id;
  std::optional<std::string> session_id;  // written as null when none
  bool operator==(const Coordinator&) const = default;
};
const json::Record& describe(json::of<Coordinator>);

}  // namespace korvelin::collab::lab_state
