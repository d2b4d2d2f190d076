#pragma once
// The commands that parked agent sessions issue through the command
// executor: unparking a session, and the stop of a parked run.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

namespace changes {

void unpark_session(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id);
void resolve_parked_run_stop(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                             std::string_view task_id, std::string_view run_id);

}  // namespace changes

// "<attempt>-unparked".
Applied unpark_session(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id);
// "<attempt>-parked-stop-resolved".
Applied resolve_parked_run_stop(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                                std::string_view task_id, std::string_view run_id);

}  // namespace korvelin::collab::commands
