#pragma once
// Which configuration an instance's native session runs with. A session of
// the coordinator (no run assignment) runs the instance's live settings in
// the conversation's control mode; nothing here changes anything.
#include <expected>
#include <string_view>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"

namespace korvelin::collab::customization {

using engine::Kind;

// The instance's live settings, copied from the conversation state.
// NotFound for a closed engine or an instance the state does not hold; the
// state read's kinds.
std::expected<lab_state::AgentInstance, Kind> resolve_run_config(engine::Engine& engine, std::string_view instance_id);

// The run configuration a session of the instance is opened with: its live
// settings, which carry no frozen resources, so the host is not asked. The
// kinds of `resolve_run_config`.
std::expected<engine::RunConfiguration, Kind> resolve_supported_run_config(engine::Engine& engine,
                                                                          std::string_view instance_id);

}  // namespace korvelin::collab::customization
