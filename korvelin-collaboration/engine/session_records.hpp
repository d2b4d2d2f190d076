#pragma once
// The engine's two ways into the task store's view of its agents: every
// change of a native session's record goes through `write_session_record`
// under the engine's dispatcher, and the principals under which sessions,
// runs and people act through the Lab tools are registered for the
// application layer with `register_channel_principal`.
#include <expected>
#include <string>
#include <string_view>

#include "korvelin-application/session_command.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-domain/principal.hpp"

namespace korvelin::collab::engine {

// Applies `command` to the session's record under `command_id`. With
// `version_first` (the commands that start something: Prepare,
// BeginCreation, RetryCreation, BeginResume) the stored record's version is
// read first and expected; without a record, or when that read fails, the
// version of no record is (a Prepare then creates the record). Every write counts as a
// change of the task store, so the next pump pass runs. Kinds: NotFound for
// a closed engine; the application's kinds mapped (a task refusal is
// InvalidTransition, a replay with another command IdempotencyConflict, a
// stale version VersionConflict, a version given or missing against the
// command's rule InvalidInput).
std::expected<void, Kind> write_session_record(Engine& engine, std::string_view command_id,
                                               std::string_view session_id, const application::SessionCommand& command,
                                               bool version_first);

// Registers `principal` under `name` for the engine's project, replacing
// an earlier entry of that name whatever project it named. NotFound for a
// closed engine.
std::expected<void, Kind> register_channel_principal(Engine& engine, std::string name, domain::Principal principal);

}  // namespace korvelin::collab::engine
