#pragma once
// Two changes that the command executor runs on its working copy of a
// conversation's `LabState` for the dispatch approval and the execution
// policy. The control records themselves are read and written by the
// store's access family (store/control_records.hpp); these are the state
// changes that go with them. Neither touches a database: a failing change
// leaves the copy to be dropped, so the executor discards the whole command.
#include <string>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/json/error.hpp"

namespace korvelin::collab::engine {

// Files a full copy of `instance` in `instance_versions` under its id and
// version: an entry of the same version is replaced, entries of other
// versions stay. Cannot fail.
void record_instance_version(lab_state::LabState& state, const lab_state::AgentInstance& instance);

// Opens (or replaces) the undecided "dispatch" approval `approval_id` for
// the instance that `payload`'s text member "instance" names, keeping a
// copy of the payload. A payload that is not an object or has no text
// "instance" is CorruptStore and changes nothing.
store::StoreResult<void> open_dispatch_approval(lab_state::LabState& state, std::string approval_id,
                                                std::string task_id, std::string summary, const json::Value& payload);

}  // namespace korvelin::collab::engine
