#pragma once
// Two settings of a conversation that the workbench changes directly: the
// window in which run returns are gathered for the coordinator, and the
// user's authorization (native configuration, model calls, turn limit).
// Each is one command under the caller's id, so that a retried request is a
// replay and the id reused for another request an idempotency conflict.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// [null,["return_gather",seconds or null]]: 0 to 10 seconds, or none for
// the default window. NotFound for a closed engine; InvalidInput over 10
// seconds (nothing is stored); the executor's kinds.
Status set_return_gather(Engine& engine, std::string_view command_id, std::optional<std::uint8_t> seconds);

// [v,[native config,model calls,max turns]] with the caller's expected
// version. NotFound for a closed engine; InvalidInput for a limit over
// 10000 or, inside the command, a limit other than 0 below the turns
// already used (nothing is stored); VersionConflict, CoordinatorLocked
// during a handoff, and the executor's other kinds.
Status authorize(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                 bool allow_native_config, bool allow_model_calls, std::uint32_t max_turns);

}  // namespace korvelin::collab::engine
