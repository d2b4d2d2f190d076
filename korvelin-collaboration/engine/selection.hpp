#pragma once
// Choosing a conversation's coordinator, its team and its control mode.
// The preparation first gives the chosen instance a usable profile (as an
// instance-settings save behind a claim, so a repeat does nothing twice)
// and answers the version the selection must expect; the selection then
// passes the switch gate, closes or keeps the current coordinator's live
// session, and writes one command that sets the coordinator, the team and
// the mode, completes a blank authorization and, in a conversation that has
// started talking, announces the new coordinator.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"

namespace korvelin::collab::engine {

// The blocker while a coordinator handoff is unfinished.
inline constexpr std::string_view kHandoffUnfinished = "主控交接尚未完成，请重试原确认请求。";

// The version the selection is to expect. With `default_profile` given and
// the instance without a profile (or `replace_profile` set), the instance is
// saved with that profile under "<command id>-local-profile" first. Claimed
// under "<command id>-profile-selection": a completed claim answers its
// version again whatever the state has become; a claim of another version
// or instance is IdempotencyConflict. Kinds besides: NotFound (closed
// engine, unknown instance), VersionConflict, CorruptStore (an unreadable
// claim), the state read's, the save's and the claim journal's.
std::expected<std::uint64_t, Kind> prepare_coordinator_selection(Engine& engine, std::string_view command_id,
                                                                 std::uint64_t expected_version,
                                                                 std::string_view instance_id,
                                                                 const std::optional<json::Value>& default_profile,
                                                                 bool replace_profile);

// Makes `instance_id` the coordinator with `executor_ids` as its team in
// `mode`. A repeat of an applied selection answers Ok at once; a selection
// carried out as a coordinator handoff answers Ok. Kinds: CoordinatorLocked
// (a handoff pending, a switch blocker); Unsupported (the instance cannot
// coordinate, or the mode is not supported by its runtime or by its live
// session); NotFound (closed engine, unknown instance or executor);
// InvalidInput (more than 16 executors, one named twice); VersionConflict;
// IdempotencyConflict (another selection under the id); the kind of closing
// the replaced session, after a problem notice; the state read's and the
// command's.
std::expected<void, Kind> select_coordinator(Engine& engine, std::string_view command_id,
                                             std::uint64_t expected_version, std::string_view instance_id,
                                             const std::vector<std::string>& executor_ids,
                                             lab_state::ControlMode mode);

// The switch gate: with `team_only` the handoff blockers, otherwise
// `coordinator_switch_blocker`; any blocker is CoordinatorLocked. Their
// read failures are returned.
std::expected<void, Kind> check_coordinator_switch(Engine& engine, bool team_only);

// Why the coordinator cannot be switched now, or none: a pending handoff,
// then the first switch blocker of the handoff service. NotFound for a
// closed engine; the state read's kinds and the blockers'.
std::expected<std::optional<std::string>, Kind> coordinator_switch_blocker(Engine& engine);

}  // namespace korvelin::collab::engine
