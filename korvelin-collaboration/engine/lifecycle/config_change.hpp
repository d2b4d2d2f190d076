#pragma once
// A change of an agent runtime's native configuration reaches a running
// agent only when its process starts again: the change marks the live
// sessions that the host says it concerns (unless it lies in files that
// ordinary terminals share, which a restart would not make Lab's own), and
// the user's restart choice for a marked instance is recorded and, when the
// coordinator's process is to restart, driven at once.
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"
#include "korvelin-collaboration/store/command_request.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace config_change_texts {
inline constexpr std::string_view no_coordinator_process =
    "此实例当前没有运行中的主控进程，下次启动即使用新配置；执行者运行中不重启，下一次获准运行使用新配置。";
inline constexpr std::string_view restart_later = "已选择稍后重启；提示保留，原进程继续使用旧配置。";
}  // namespace config_change_texts

// One runtime's native configuration, changed and now applied at
// `applied_version`.
struct ConfigChange {
  std::string runtime;  // "codex", "claude" or a custom runtime id
  std::set<std::string> changed_keys;
  std::uint64_t applied_version = 0;
};

// The instances of the runtime with live sessions: those marked for a
// restart and the others.
struct ConfigChangeMarks {
  std::vector<std::string> marked;
  std::vector<std::string> unmarked;
  bool operator==(const ConfigChangeMarks&) const = default;
};

// Marks the live sessions of the runtime's instances that the change
// concerns, in one "native-config-<runtime>-<version>" command (none when no
// instance is marked). NotFound for a closed engine; the state read's and
// the command's kinds (IdempotencyConflict for other keys under the same
// version).
std::expected<ConfigChangeMarks, Kind> native_config_changed(Engine& engine, const ConfigChange& change);

// The user's restart choice: its instance version, marker revision and when.
using RestartChoice = store::RestartTarget;

// Records the user's restart choice for the instance under `command_id` and
// answers the request as stored; a scheduled restart is driven at once. A
// repeat answers the request stored the first time (also from the history)
// and does nothing else. Kinds: InvalidInput (the ids), IdempotencyConflict,
// NotFound (closed engine, unknown instance, a repeat whose request is no
// longer kept), VersionConflict (no marker, another instance version or
// marker revision), InvalidTransition (a restart under way, the engine
// stopping), AuthorizationRequired, TurnActive ("now" while the coordinator
// works), CoordinatorLocked (a handoff pending), CorruptStore; the restart
// step's kinds after the request was stored.
std::expected<lab_state::RestartRequest, Kind> restart_instance(Engine& engine, std::string_view command_id,
                                                                std::string_view instance_id,
                                                                const RestartChoice& choice);

// The marker's target that is the coordinator's live session on the same
// attempt, if any.
std::optional<lab_state::RestartTarget> live_coordinator_target(const Engine& engine,
                                                                const lab_state::LabState& state,
                                                                const lab_state::RestartMarker& marker);

}  // namespace korvelin::collab::engine::lifecycle
