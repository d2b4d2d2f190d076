#include "korvelin-collaboration/engine/selection.hpp"

#include <memory>
#include <tuple>
#include <utility>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/commands/switch_notices.hpp"
#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/roster.hpp"
#include "korvelin-collaboration/engine/session_notices.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/store/tool_calls.hpp"

namespace korvelin::collab::engine {

namespace {

using StatePtr = std::shared_ptr<const lab_state::LabState>;
// [expected version, instance id, planned record or null].
using ClaimRequest = std::tuple<std::uint64_t, std::string, std::optional<lab_state::AgentInstance>>;

// How the request relates to the state it is held against.
struct SelectionChange {
  bool same_coordinator = false;
  bool same_mode = false;
  bool same_team = false;
  bool team_only() const { return same_coordinator && same_mode && !same_team; }
  bool mode_only() const { return same_coordinator && !same_mode && same_team; }
};

SelectionChange compare(const lab_state::LabState& state, const commands::CoordinatorSelection& selection) {
  return {state.coordinator && state.coordinator->instance_id == selection.instance_id, state.mode == selection.mode,
          state.executor_ids == selection.executor_ids};
}

std::expected<void, Kind> pass_switch_gate(Engine& engine, const lab_state::LabState& state,
                                           const SelectionChange& change) {
  if (change.mode_only()) {
    if (state.pending_handoff) return std::unexpected(Kind::CoordinatorLocked);
    return {};
  }
  return check_coordinator_switch(engine, change.team_only());
}

LiveSession* live_entry(Engine& engine, const std::optional<std::string>& session_id) {
  if (!session_id) return nullptr;
  const auto found = engine.live_sessions.find(*session_id);
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}

bool fresh(Engine& engine, const std::optional<std::string>& session_id) {
  if (!session_id) return false;
  const auto never_started = governance::session_never_started(engine, *session_id);
  return never_started && *never_started;
}

// Whether the current coordinator's session stays bound; a kept live
// session must be able to switch to the new mode.
std::expected<bool, Kind> keep_session(Engine& engine, const SelectionChange& change,
                                       const std::optional<std::string>& remembered, lab_state::ControlMode mode) {
  if (change.team_only()) return true;
  if (!change.same_coordinator || change.same_mode) return false;
  if (fresh(engine, remembered)) return false;
  LiveSession* live = live_entry(engine, remembered);
  if (live != nullptr && !live->process_closed && !live->outcome_unconfirmed && !live->ending && live->channel) {
    KV_TRY_VOID(live->channel->check_control_mode(mode));
  }
  return true;
}

// Closes the replaced coordinator's live session; a failed close is told to
// the user.
std::expected<void, Kind> close_replaced_session(Engine& engine, const std::optional<std::string>& remembered) {
  const LiveSession* live = live_entry(engine, remembered);
  if (live == nullptr || live->process_closed) return {};
  const auto closed = engine.services->close_owned_session(engine, *remembered);
  if (closed) return {};
  store::StoredMessageReferences references;
  KV_TRY_VOID(post_problem_message(*engine.collab, closed.error().message(), references, *engine.clock));
  return std::unexpected(closed.error());
}

// The kept session takes the new mode in place; one that cannot ends, and
// the next launch uses the new mode. Nothing here is reported.
void switch_live_mode(Engine& engine, const std::optional<std::string>& remembered, lab_state::ControlMode mode) {
  LiveSession* live = live_entry(engine, remembered);
  if (live == nullptr || live->process_closed || live->outcome_unconfirmed) return;
  if (!live->ending && live->channel) {
    const auto switched = live->channel->set_control_mode(mode);
    if (!switched || *switched) live->ending = true;
  }
  live->control_mode = mode;
}

// A JSON integer that is not negative.
std::optional<std::uint64_t> count_of(const json::Value& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  return std::nullopt;
}

// The earlier claim's request, read strictly.
std::expected<ClaimRequest, Kind> read_claim(const json::Value& request) {
  if (!request.is_array() || request.size() != 3 || !count_of(request[0]) || !request[1].is_string()) {
    return std::unexpected(Kind::CorruptStore);
  }
  ClaimRequest claim{*count_of(request[0]), request[1].get<std::string>(), std::nullopt};
  if (!request[2].is_null()) {
    auto planned = json::from_value<lab_state::AgentInstance>(request[2]);
    if (!planned) return std::unexpected(Kind::CorruptStore);
    std::get<2>(claim) = std::move(*planned);
  }
  return claim;
}

std::expected<ClaimRequest, Kind> plan_profile(Engine& engine, std::uint64_t expected_version,
                                               std::string_view instance_id,
                                               const std::optional<json::Value>& default_profile,
                                               bool replace_profile) {
  KV_TRY(const StatePtr state, read_state(engine));
  if (state->version != expected_version) return std::unexpected(Kind::VersionConflict);
  const auto instance = state->instances.find(std::string(instance_id));
  if (instance == state->instances.end()) return std::unexpected(Kind::NotFound);
  ClaimRequest claim{expected_version, std::string(instance_id), std::nullopt};
  if (default_profile && (instance->second.profile.is_null() || replace_profile)) {
    lab_state::AgentInstance planned = instance->second;
    planned.profile = *default_profile;
    std::get<2>(claim) = std::move(planned);
  }
  return claim;
}

}  // namespace

std::expected<std::uint64_t, Kind> prepare_coordinator_selection(Engine& engine, std::string_view command_id,
                                                                 std::uint64_t expected_version,
                                                                 std::string_view instance_id,
                                                                 const std::optional<json::Value>& default_profile,
                                                                 bool replace_profile) {
  if (engine.closed) return std::unexpected(Kind::NotFound);
  const std::string claim_id = std::string(command_id) + "-profile-selection";
  KV_TRY(const std::optional<json::Value> earlier, store::tool_call_request_value(*engine.collab, claim_id));
  ClaimRequest claim;
  if (earlier) {
    KV_TRY(claim, read_claim(*earlier));
    if (std::get<0>(claim) != expected_version || std::get<1>(claim) != instance_id) {
      return std::unexpected(Kind::IdempotencyConflict);
    }
  } else {
    KV_TRY(claim, plan_profile(engine, expected_version, instance_id, default_profile, replace_profile));
  }
  KV_TRY(const store::ToolCallReplay completed, store::claim_tool_call(*engine.collab, claim_id, claim));
  if (completed) {
    const std::optional<std::uint64_t> version = count_of(*completed);
    if (!version) return std::unexpected(Kind::CorruptStore);
    return *version;
  }
  if (const std::optional<lab_state::AgentInstance>& planned = std::get<2>(claim)) {
    KV_TRY_VOID(update_instance_settings(engine, std::string(command_id) + "-local-profile", planned->version,
                                         *planned, std::nullopt));
  }
  KV_TRY(const StatePtr state, read_state(engine));
  KV_TRY_VOID(store::complete_tool_call(*engine.collab, claim_id, json::Value(state->version)));
  return state->version;
}

std::expected<void, Kind> select_coordinator(Engine& engine, std::string_view command_id,
                                             std::uint64_t expected_version, std::string_view instance_id,
                                             const std::vector<std::string>& executor_ids,
                                             lab_state::ControlMode mode) {
  if (engine.closed) return std::unexpected(Kind::NotFound);
  commands::CoordinatorSelection selection{std::string(instance_id), executor_ids, mode, std::nullopt};
  KV_TRY(const store::ReplayOutcome replay, store::replay_check(*engine.collab, command_id, [&] {
           return store::CommandRequest::write_with_control_mode(expected_version, selection.instance_id,
                                                                 selection.executor_ids, selection.mode);
         }));
  if (replay == store::ReplayOutcome::Replayed) return {};
  KV_TRY(const bool handed_over, engine.services->try_coordinator_handoff(engine, command_id, expected_version,
                                                                          instance_id, executor_ids, mode));
  if (handed_over) return {};
  KV_TRY(const StatePtr state, read_state(engine));
  const SelectionChange change = compare(*state, selection);
  KV_TRY_VOID(pass_switch_gate(engine, *state, change));
  KV_TRY_VOID(check_coordinator_capable(engine, instance_id));
  const std::optional<std::string> remembered = state->coordinator ? state->coordinator->session_id : std::nullopt;
  if (state->version != expected_version) return std::unexpected(Kind::VersionConflict);
  KV_TRY_VOID(commands::changes::check_coordinator_selection(*state, selection));
  if (!change.team_only() &&
      !engine.native_host->supports_control_mode(state->instances.at(selection.instance_id), mode)) {
    return std::unexpected(Kind::Unsupported);
  }
  KV_TRY(const bool kept, keep_session(engine, change, remembered, mode));
  if (!kept) KV_TRY_VOID(close_replaced_session(engine, remembered));
  KV_TRY(const StatePtr current, read_state(engine));
  if (kept) selection.kept_session = remembered;
  std::optional<lab_state::ChatMessage> notice = commands::coordinator_switch_notice(
      *current, selection.instance_id, std::string(command_id) + "-coordinator-switch");
  const store::InTransaction announce = [&](store::CollaborationStore& in_transaction) {
    return commands::write_switch_notice(in_transaction, std::move(notice), *engine.clock);
  };
  KV_TRY_VOID(commands::select_coordinator(*engine.collab, command_id, {current->version, expected_version},
                                           selection, announce));
  if (kept && change.same_coordinator && !change.same_mode) switch_live_mode(engine, remembered, mode);
  return {};
}

std::expected<void, Kind> check_coordinator_switch(Engine& engine, bool team_only) {
  if (team_only) {
    KV_TRY(const std::vector<std::string> blockers, engine.services->handoff_blockers(engine));
    if (!blockers.empty()) return std::unexpected(Kind::CoordinatorLocked);
    return {};
  }
  KV_TRY(const std::optional<std::string> blocker, coordinator_switch_blocker(engine));
  if (blocker) return std::unexpected(Kind::CoordinatorLocked);
  return {};
}

std::expected<std::optional<std::string>, Kind> coordinator_switch_blocker(Engine& engine) {
  KV_TRY(const StatePtr state, read_state(engine));
  if (state->pending_handoff) return std::string(kHandoffUnfinished);
  KV_TRY(const std::vector<std::string> blockers, engine.services->switch_blockers(engine));
  if (blockers.empty()) return std::nullopt;
  return blockers.front();
}

}  // namespace korvelin::collab::engine
