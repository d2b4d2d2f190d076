#pragma once
// The records that make a run's dispatch survive a restart or a repeated
// call, kept as execution control records: the input a run was dispatched
// with ("run_dispatch_input", keyed by the run id), read whole or, by code
// that needs only the assignment's id and the resource flag, lightly; and
// the intent to withdraw a run that never started ("run_withdrawal", keyed
// by the continuation call's key followed by "-withdraw"), recorded before
// the withdrawal so that a repeated call finds it.
#include <cstdint>
#include <string>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::tools {

// Refuses members it does not know. When `resources` is true the routed
// resources travel in a second message, whose id is the assignment's with
// "-resources" in place of "-assignment".
struct RunDispatchInput {
  lab_state::ChatMessage assignment;  // its id ends in "-assignment"
  bool resources = false;
  bool operator==(const RunDispatchInput&) const = default;
};
const json::Record& describe(json::of<RunDispatchInput>);

// The assignment message of which only the id is read: every other member
// of the stored message is passed over.
struct AssignmentRef {
  std::string id;
  bool operator==(const AssignmentRef&) const = default;
};
const json::Record& describe(json::of<AssignmentRef>);

// The same stored record as `RunDispatchInput`, read lightly: members it
// does not know are passed over.
struct DispatchInputRef {
  AssignmentRef assignment;
  bool resources = false;
  bool operator==(const DispatchInputRef&) const = default;
};
const json::Record& describe(json::of<DispatchInputRef>);

// Passes over members it does not know (and does not write them back).
struct RunWithdrawalIntent {
  std::string task_id;
  std::string run_id;  // the earlier run that is withdrawn
  std::uint64_t expected_version = 0;
  std::string reason;
  std::uint64_t at_ms = 0;  // ms since 1970
  bool operator==(const RunWithdrawalIntent&) const = default;
};
const json::Record& describe(json::of<RunWithdrawalIntent>);

}  // namespace korvelin::collab::tools
