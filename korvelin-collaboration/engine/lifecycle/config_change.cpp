#include "korvelin-collaboration/engine/lifecycle/config_change.hpp"

#include <memory>
#include <utility>

#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace {

using State = std::shared_ptr<const lab_state::LabState>;

// The sessions of the instance whose process still runs.
std::vector<lab_state::RestartTarget> restart_targets(const Engine& engine, std::string_view instance_id) {
  std::vector<lab_state::RestartTarget> targets;
  for (const auto& [key, session] : engine.live_sessions) {
    if (session.process_closed || session.recipient() != instance_id) continue;
    targets.push_back({key, session.attempt_id, static_cast<lab_state::MessageRole>(session.role)});
  }
  return targets;
}

// The change as the host reads it.
json::Value host_change(const ConfigChange& change) {
  json::Value keys = json::Value::array();
  for (const std::string& key : change.changed_keys) keys.push_back(key);
  json::Value out = json::Value::object();
  out["applied_version"] = change.applied_version;
  out["changed_keys"] = std::move(keys);
  out["runtime"] = change.runtime;
  return out;
}

// The stored request of `command_id`, from the instance's current one or the
// history.
std::expected<lab_state::RestartRequest, Kind> stored_request(const lab_state::LabState& state,
                                                              std::string_view command_id) {
  for (const auto& [instance, request] : state.restarts) {
    if (request.command_id == command_id) return request;
  }
  for (auto it = state.restart_history.rbegin(); it != state.restart_history.rend(); ++it) {
    if (it->command_id == command_id) return *it;
  }
  return std::unexpected(Kind::NotFound);
}

// The request's state and reason before it is stored.
struct Decision {
  lab_state::RestartState state = lab_state::RestartState::Scheduled;
  std::optional<std::string> reason;
};
std::expected<Decision, Kind> decide(Engine& engine, const lab_state::LabState& state,
                                     const std::optional<lab_state::RestartTarget>& target,
                                     const RestartChoice& choice) {
  if (!target) {
    return Decision{lab_state::RestartState::Deferred, std::string(config_change_texts::no_coordinator_process)};
  }
  if (choice.when == store::RestartWhen::Later) {
    return Decision{lab_state::RestartState::Deferred, std::string(config_change_texts::restart_later)};
  }
  if (engine.stopping) return std::unexpected(Kind::InvalidTransition);
  if (!state.authorization.native_config || !state.authorization.model_calls) {
    return std::unexpected(Kind::AuthorizationRequired);
  }
  if (choice.when == store::RestartWhen::Now) {
    KV_TRY(const bool busy, governance::session_busy(engine, target->session_id));
    if (busy) return std::unexpected(Kind::TurnActive);
  }
  return Decision{};
}

lab_state::RestartWhen when_of(store::RestartWhen when) {
  static_assert(std::to_underlying(store::RestartWhen::Later) == std::to_underlying(lab_state::RestartWhen::Later));
  return static_cast<lab_state::RestartWhen>(std::to_underlying(when));
}

}  // namespace

std::expected<ConfigChangeMarks, Kind> native_config_changed(Engine& engine, const ConfigChange& change) {
  KV_TRY(const State state, read_state(engine));
  const auto runtime = vocab::AgentRuntime::parse(change.runtime);
  const json::Value for_host = host_change(change);
  ConfigChangeMarks lists;
  std::vector<commands::NativeConfigMark> marks;
  for (const auto& [id, instance] : state->instances) {
    if (!runtime || instance.runtime != *runtime) continue;
    std::vector<lab_state::RestartTarget> targets = restart_targets(engine, id);
    if (targets.empty()) continue;
    NativeHost& host = *engine.native_host;
    if (host.config_change_affects(instance, for_host, engine.project.workspace) &&
        !host.config_change_shared(instance, for_host, engine.project.workspace)) {
      lists.marked.push_back(id);
      marks.push_back({id, std::move(targets)});
    } else {
      lists.unmarked.push_back(id);
    }
  }
  if (marks.empty()) return lists;
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto done =
      commands::native_config_changed(*engine.collab, change.runtime, change.applied_version, change.changed_keys, marks);
  if (!done) return std::unexpected(done.error());
  return lists;
}

std::optional<lab_state::RestartTarget> live_coordinator_target(const Engine& engine,
                                                                const lab_state::LabState& state,
                                                                const lab_state::RestartMarker& marker) {
  const auto& coordinator = state.coordinator;
  if (!coordinator || coordinator->instance_id != marker.instance_id || !coordinator->session_id) return std::nullopt;
  for (const lab_state::RestartTarget& target : marker.targets) {
    if (target.role != lab_state::MessageRole::coordinator || target.session_id != *coordinator->session_id) continue;
    const auto live = engine.live_sessions.find(target.session_id);
    if (live != engine.live_sessions.end() && !live->second.process_closed &&
        live->second.attempt_id == target.attempt_id) {
      return target;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::expected<lab_state::RestartRequest, Kind> restart_instance(Engine& engine, std::string_view command_id,
                                                                std::string_view instance_id,
                                                                const RestartChoice& choice) {
  KV_TRY_VOID(vocab::ids::validate_request_id(command_id));
  KV_TRY_VOID(vocab::ids::validate_request_id(instance_id));
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const store::ReplayOutcome replay,
         store::replay_check(*engine.collab, command_id,
                             [&] { return commands::restart_instance_request(instance_id, choice); }));
  KV_TRY(const State state, read_state(engine));
  if (replay == store::ReplayOutcome::Replayed) return stored_request(*state, command_id);

  const auto instance = state->instances.find(std::string(instance_id));
  if (instance == state->instances.end()) return std::unexpected(Kind::NotFound);
  const auto marker = state->restart_markers.find(std::string(instance_id));
  if (marker == state->restart_markers.end() || instance->second.version != choice.expected_instance_version ||
      marker->second.revision != choice.target_revision) {
    return std::unexpected(Kind::VersionConflict);
  }
  if (const auto current = state->restarts.find(std::string(instance_id));
      current != state->restarts.end() && current->second.state == lab_state::RestartState::Restarting) {
    return std::unexpected(Kind::InvalidTransition);
  }
  const std::optional<lab_state::RestartTarget> target = live_coordinator_target(engine, *state, marker->second);
  KV_TRY(Decision decision, decide(engine, *state, target, choice));

  lab_state::RestartRequest request;
  request.command_id = std::string(command_id);
  request.instance_id = std::string(instance_id);
  request.when = when_of(choice.when);
  request.target_revision = marker->second.revision;
  request.instance_version = instance->second.version;
  request.state = decision.state;
  request.reason = std::move(decision.reason);
  if (target) {
    request.session_id = target->session_id;
    request.old_attempt_id = target->attempt_id;
  }
  auto stored = commands::restart_instance(*engine.collab, command_id, choice, request);
  if (!stored) return std::unexpected(stored.error());
  if (request.state == lab_state::RestartState::Scheduled) KV_TRY_VOID(drive_restarts(engine));

  KV_TRY(const State after, read_state(engine));
  const auto entry = after->restarts.find(std::string(instance_id));
  if (entry == after->restarts.end()) return std::unexpected(Kind::CorruptStore);
  return entry->second;
}

}  // namespace korvelin::collab::engine::lifecycle
