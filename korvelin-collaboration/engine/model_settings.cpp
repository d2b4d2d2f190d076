#include "korvelin-collaboration/engine/model_settings.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/engine/coordinator_turn.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::engine {

namespace {

using State = std::shared_ptr<const lab_state::LabState>;

// The model settings in the order of the channel's outcomes.
constexpr std::array<std::string_view, 5> setting_names{"model", "reasoning_effort", "service_tier", "fast_mode",
                                                        "ultracode"};

LiveSession* open_session(Engine& engine, std::string_view key) {
  const auto found = engine.live_sessions.find(std::string(key));
  if (found == engine.live_sessions.end() || found->second.process_closed) return nullptr;
  return &found->second;
}

std::optional<bool> member_flag(const std::optional<json::Value>& profile, std::string_view name) {
  if (!profile || !profile->is_object()) return std::nullopt;
  const auto found = profile->find(std::string(name));
  if (found == profile->end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}
std::optional<std::string> member_text(const std::optional<json::Value>& profile, std::string_view name) {
  if (!profile || !profile->is_object()) return std::nullopt;
  const auto found = profile->find(std::string(name));
  if (found == profile->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Which settings change, in the order of `setting_names`. A new codex model
// may bring another default tier; a new claude model another default fast
// mode or ultracode when its profile names one.
std::array<bool, 5> change_flags(const std::vector<std::string>& changed, const lab_state::AgentInstance& instance,
                                 const std::optional<json::Value>& profile) {
  const auto has = [&](std::string_view name) { return std::ranges::find(changed, name) != changed.end(); };
  const bool model = has("model");
  const auto kind = instance.runtime.kind();
  const bool claude = kind == vocab::AgentRuntime::Kind::Claude;
  return {
      model,
      has("reasoning_effort"),
      has("service_tier") || (kind == vocab::AgentRuntime::Kind::Codex && !instance.service_tier && model),
      has("fast_mode") ||
          (claude && !instance.fast_mode && member_flag(profile, "default_fast_mode").has_value() && model),
      has("ultracode") ||
          (claude && !instance.ultracode && member_flag(profile, "default_ultracode").has_value() && model),
  };
}

LiveSettings desired_settings(Engine& engine, const lab_state::AgentInstance& instance,
                              const std::optional<json::Value>& profile, const std::array<bool, 5>& flags) {
  LiveSettings out;
  out.model = instance.model;
  if (!instance.model) out.default_model = engine.native_host->profile_current_model(instance, engine.project_location());
  out.reasoning_effort = instance.reasoning_effort;
  out.service_tier = instance.service_tier;
  out.default_service_tier = member_text(profile, "default_tier");
  out.model_changed = flags[0];
  out.reasoning_effort_changed = flags[1];
  out.service_tier_changed = flags[2];
  out.fast_mode_changed = flags[3];
  out.ultracode_changed = flags[4];
  out.fast_mode = instance.fast_mode;
  out.default_fast_mode = member_flag(profile, "default_fast_mode");
  out.ultracode = instance.ultracode;
  out.default_ultracode = member_flag(profile, "default_ultracode");
  return out;
}

// Copies one applied setting of the saved instance into what the session
// runs with.
void take_setting(lab_state::AgentInstance& running, const lab_state::AgentInstance& saved, std::string_view name) {
  if (name == "model") running.model = saved.model;
  if (name == "reasoning_effort") running.reasoning_effort = saved.reasoning_effort;
  if (name == "service_tier") running.service_tier = saved.service_tier;
  if (name == "fast_mode") running.fast_mode = saved.fast_mode;
  if (name == "ultracode") running.ultracode = saved.ultracode;
}

// Whether the target's session may be closed now so that its next start
// takes the settings: a session that never held a conversation and has
// nothing waiting for it.
std::expected<bool, Kind> may_recycle(Engine& engine, const lab_state::AgentInstance& instance,
                                      std::string_view key) {
  const LiveSession* session = open_session(engine, key);
  if (session == nullptr || session->outcome_unconfirmed || session->close_started_at || session->active_turn ||
      session->native_confirmed || session->resumed_native_session) {
    return false;
  }
  if (!engine.native_host->restart_applies_settings(instance)) return false;
  const std::optional<bool> restricted = session->restricted;
  KV_TRY(const bool fresh, governance::session_never_started(engine, key));
  if (!fresh) return false;
  KV_TRY_VOID(read_state(engine));
  KV_TRY(const CoordinatorInputBatch input, next_coordinator_input(engine, instance.instance_id, restricted));
  return input.messages.empty();
}

struct Reconciliation {
  std::set<std::string> taken;
  commands::DeferredRestarts deferred;
  std::vector<std::string> recycle;

  void defer(const std::vector<std::string>& names, const lab_state::RestartTarget& target) {
    for (const std::string& name : names) {
      auto& targets = deferred[name];
      if (std::ranges::find(targets, target) == targets.end()) targets.push_back(target);
    }
  }
};

// One target's answer: what it took live, and what waits for a restart.
void settle_answer(Engine& engine, Reconciliation& work, const lab_state::RestartTarget& target,
                   const lab_state::AgentInstance& saved, const std::array<bool, 5>& flags,
                   const LiveSettingOutcomes& outcomes, bool recyclable) {
  std::vector<std::string> applied;
  std::vector<std::string> restart;
  for (std::size_t i = 0; i < setting_names.size(); ++i) {
    const LiveSettingOutcome outcome = outcomes[i];
    const std::string name(setting_names[i]);
    if (flags[i] && (outcome == LiveSettingOutcome::Applied || outcome == LiveSettingOutcome::AppliedNextTurn)) {
      applied.push_back(name);
    } else if (outcome == LiveSettingOutcome::NotForRunningSession ||
               (flags[i] && outcome == LiveSettingOutcome::NotApplied)) {
      restart.push_back(name);
    }
  }
  work.taken.insert(applied.begin(), applied.end());
  if (LiveSession* session = open_session(engine, target.session_id)) {
    if (!applied.empty()) {
      lab_state::AgentInstance& running = session->run_configuration.instance;
      running.version = saved.version;
      running.label = saved.label;
      running.role_description = saved.role_description;
      for (const std::string& name : applied) {
        take_setting(running, saved, name);
        session->settings_pending_restart.erase(name);
      }
    }
    session->settings_pending_restart.insert(restart.begin(), restart.end());
  }
  if (restart.empty()) return;
  if (recyclable) {
    work.recycle.push_back(target.session_id);
  } else {
    work.defer(restart, target);
  }
}

}  // namespace

std::pair<std::string, lab_state::RestartTarget> session_restart_target(const LiveSession& session,
                                                                        std::string_view session_key) {
  return {session.recipient(),
          lab_state::RestartTarget{std::string(session_key), session.attempt_id,
                                   static_cast<lab_state::MessageRole>(session.role)}};
}

std::expected<void, Kind> apply_model_settings(Engine& engine, std::string_view command_id,
                                               std::string_view instance_id, const std::vector<std::string>& changed,
                                               const lab_state::AgentInstance& instance,
                                               const std::vector<lab_state::RestartTarget>& targets) {
  const std::optional<json::Value> profile = engine.native_host->settings_menu(instance, engine.project_location());
  const std::array<bool, 5> flags = change_flags(changed, instance, profile);
  const LiveSettings desired = desired_settings(engine, instance, profile, flags);
  std::vector<std::string> changed_names;
  for (std::size_t i = 0; i < setting_names.size(); ++i) {
    if (flags[i]) changed_names.emplace_back(setting_names[i]);
  }

  Reconciliation work;
  for (const lab_state::RestartTarget& target : targets) {
    KV_TRY(const bool recyclable, may_recycle(engine, instance, target.session_id));
    LiveSession* session = open_session(engine, target.session_id);
    if (session == nullptr) {
      work.defer(changed_names, target);
      continue;
    }
    auto answer = session->channel ? session->channel->apply_live_settings(desired)
                                   : std::expected<LiveSettingOutcomes, Kind>(std::unexpected(Kind::NotFound));
    if (answer) {
      settle_answer(engine, work, target, instance, flags, *answer, recyclable);
      continue;
    }
    // A refusal is no error: the settings wait for a restart of the session.
    if (LiveSession* still = open_session(engine, target.session_id)) {
      still->settings_pending_restart.insert(changed_names.begin(), changed_names.end());
    }
    if (recyclable) {
      work.recycle.push_back(target.session_id);
    } else {
      work.defer(changed_names, target);
    }
  }
  // A recycled session's next start takes the saved settings; how its close
  // went is the close's business.
  for (const std::string& key : work.recycle) (void)engine.services->close_owned_session(engine, key);

  KV_TRY(const State state, read_state(engine));
  const auto marker = state->restart_markers.find(std::string(instance_id));
  const bool clearable = marker != state->restart_markers.end() && !marker->second.native_config;
  if (work.deferred.empty() && (work.taken.empty() || !clearable)) return {};
  auto recorded = commands::record_runtime_settings(*engine.collab, command_id, instance_id, work.taken, work.deferred);
  if (!recorded) return std::unexpected(recorded.error());
  return {};
}

std::expected<bool, Kind> reconcile_session_settings(Engine& engine, std::string_view session_key) {
  const auto open_coordinator = [&]() -> LiveSession* {
    LiveSession* session = open_session(engine, session_key);
    if (session == nullptr || session->outcome_unconfirmed) return nullptr;
    return session;
  };
  const LiveSession* session = open_coordinator();
  if (session == nullptr || session->role != kCoordinatorRole || session->side_question_id ||
      session->close_started_at || !session->native_started) {
    return false;
  }
  auto [instance_id, target] = session_restart_target(*session, session_key);
  KV_TRY(const State state, read_state(engine));
  const auto found = state->instances.find(instance_id);
  if (found == state->instances.end()) return false;
  const lab_state::AgentInstance instance = found->second;
  session = open_coordinator();
  if (session == nullptr) return false;
  const std::vector<std::string> stale = stale_session_settings(*session, instance);
  if (stale.empty()) return false;
  KV_TRY(const std::string command_id, vocab::ids::new_prefixed_id("reconcile-settings-"));
  KV_TRY_VOID(apply_model_settings(engine, command_id, instance_id, stale, instance, {target}));
  const LiveSession* after = open_coordinator();
  return after != nullptr && !stale_session_settings(*after, instance).empty();
}

std::expected<void, Kind> clear_recycled_restart(Engine& engine, std::string_view instance_id,
                                                 std::string_view session_key) {
  KV_TRY(const State state, read_state(engine));
  const auto marker = state->restart_markers.find(std::string(instance_id));
  if (marker == state->restart_markers.end() || marker->second.native_config ||
      std::ranges::none_of(marker->second.targets,
                           [&](const lab_state::RestartTarget& target) { return target.session_id == session_key; })) {
    return {};
  }
  auto cleared = commands::clear_recycled_restart(*engine.collab, instance_id, session_key);
  if (!cleared) return std::unexpected(cleared.error());
  return {};
}

}  // namespace korvelin::collab::engine
