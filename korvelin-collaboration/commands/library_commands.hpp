#pragma once
// The command that the resource library issues through the command executor:
// reopening outside MCP tool-service calls after a restart.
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

StoreResult<void> reopen_mcp_calls(lab_state::LabState& state, const std::vector<std::string>& approval_ids);

}  // namespace changes

StoreResult<std::string> reopen_mcp_calls(CollaborationStore& store, const std::vector<std::string>& approval_ids);

}  // namespace korvelin::collab::commands
