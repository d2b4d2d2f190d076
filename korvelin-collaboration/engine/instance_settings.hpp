#pragma once
// Saving an agent instance's settings and standing instructions as one
// command, and removing automatic instances that have become idle. A save
// that changes the model settings of an instance whose live sessions serve
// as coordinator hands the change on to those sessions.
#include <cstdint>
#include <expected>
#include <string_view>

#include "korvelin-collaboration/commands/instance_settings_commands.hpp"
#include "korvelin-collaboration/engine/engine.hpp"

namespace korvelin::collab::engine {

// The longest label, model or standing instructions, in bytes.
inline constexpr std::size_t kMaxInstanceTextBytes = 16384;
// The problem notice when the running coordinator could not take the saved
// settings; the failure's message follows it.
inline constexpr std::string_view kModelSettingsSyncFailed = "保存实例设置后同步运行中主控状态失败：";

// Saves `instance` when the stored instance is at `expected_version` (0 for
// a new one) and answers it as stored. The caller's `version` and
// `reasoning_native_reset` are not stored: the version becomes the expected
// one plus one, and a codex instance without a reasoning effort keeps (or,
// when its effort was just cleared, gains) the mark to go back to the
// agent's own default. A service tier is stored by its canonical name.
// Kinds: NotFound (closed engine, or the instance gone when read back);
// the state read's; CoordinatorLocked while a handoff is pending;
// InvalidInput for blank or over-long instructions, label or model, an
// instance id over 512 bytes or not an identifier, a reasoning effort the
// runtime does not take, a service tier outside codex or without a
// canonical name, fast mode or ultracode outside claude; then the
// command's kinds (see `commands::changes::apply_instance_settings`); and
// the kind of handing a changed model setting to the running coordinator,
// after a problem notice (the settings stay saved).
std::expected<lab_state::AgentInstance, Kind> update_instance_settings(Engine& engine, std::string_view command_id,
                                                                       std::uint64_t expected_version,
                                                                       lab_state::AgentInstance instance,
                                                                       commands::StandingInstructions instructions);

// Removes an idle automatic instance (its id begins "auto-") from the team
// under the caller's command id, keeping its history and standing
// instructions: true when this call removed it. False without reading
// anything for another id; false when the instance is gone, a team is
// named, it coordinates, or it still has queued work, a live process, a
// parked session, a resume retry or an unconfirmed closure; false on a
// replay. Kinds: NotFound (closed engine), CoordinatorLocked while a
// handoff is pending, the reads', the queued-work count's and the
// command's.
std::expected<bool, Kind> prune_idle_auto_instance(Engine& engine, std::string_view command_id,
                                                   std::string_view instance_id);

}  // namespace korvelin::collab::engine
