#pragma once
// Running a conversation without a coordinator: the user then dispatches
// the team's members directly. The same request that selects a coordinator
// selects this mode when it names no instance.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"

namespace korvelin::collab::engine {

// [v,["without_coordinator",[executors],mode]] under the caller's id: no
// coordinator, `executor_ids` as the team in request order, `mode`, and a
// never configured authorization completed as a first selection would.
// Afterwards every live coordinator session that the state no longer binds
// is closed; a repeat of the applied request closes them again, so a close
// that failed is retried rather than forgotten. A change carried out as a
// coordinator handoff answers Ok. Kinds: CoordinatorLocked (a handoff
// pending, a switch blocker); InvalidTransition (the change needs a
// handoff); NotFound (closed engine, unknown executor); InvalidInput (more
// than 16 executors, one named twice); VersionConflict; IdempotencyConflict;
// the close's kind (the state has no coordinator by then); the state
// read's and the command's.
Status start_without_coordinator(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                 const std::vector<std::string>& executor_ids, lab_state::ControlMode mode);

}  // namespace korvelin::collab::engine
