#pragma once
// The commands that failed worker turns issue through the command executor:
// the automatic continuation of a worker's turn and its end.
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

void schedule_executor_retry(lab_state::LabState& state, std::string_view key, std::string_view failed_turn,
                             bool tools_ran, std::uint64_t now_ms);

}  // namespace changes

// "executor-retry-<turn>-due" (a clock before 1970 is Storage) and "-end".
Applied schedule_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn,
                                bool tools_ran, const support::Clock& clock);
Applied end_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn);

}  // namespace korvelin::collab::commands
