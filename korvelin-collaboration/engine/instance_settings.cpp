#include "korvelin-collaboration/engine/instance_settings.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/session_notices.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/native_models.hpp"
#include "korvelin-vocab/runtime.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::engine {

namespace {

constexpr std::size_t kMaxInstanceIdBytes = 512;
// Instances the Lab creates for itself; only these are pruned when idle.
constexpr std::string_view kAutoInstancePrefix = "auto-";

bool usable_text(std::string_view text) {
  return text.size() <= kMaxInstanceTextBytes && !support::utf8::is_blank(text);
}

// The checks of the caller's record, in their order; the tier becomes its
// canonical name.
std::expected<void, Kind> check_instance(lab_state::AgentInstance& instance,
                                         const commands::StandingInstructions& instructions) {
  if (instructions && *instructions && !usable_text(**instructions)) return std::unexpected(Kind::InvalidInput);
  if (instance.instance_id.size() > kMaxInstanceIdBytes || !vocab::text::checked_from_str(instance.instance_id)) {
    return std::unexpected(Kind::InvalidInput);
  }
  if (!usable_text(instance.label)) return std::unexpected(Kind::InvalidInput);
  if (instance.model && !usable_text(*instance.model)) return std::unexpected(Kind::InvalidInput);
  const std::string_view runtime = instance.runtime.fmt();
  const std::optional<std::string_view> effort =
      instance.reasoning_effort ? std::optional<std::string_view>(*instance.reasoning_effort) : std::nullopt;
  if (!vocab::runtime::is_valid_reasoning_effort(runtime, effort)) return std::unexpected(Kind::InvalidInput);
  if (instance.service_tier && runtime != "codex") return std::unexpected(Kind::InvalidInput);
  if ((instance.fast_mode || instance.ultracode) && runtime != "claude") return std::unexpected(Kind::InvalidInput);
  if (instance.service_tier) {
    const std::optional<std::string_view> canonical = vocab::native_models::service_tier_name(*instance.service_tier);
    if (!canonical) return std::unexpected(Kind::InvalidInput);
    instance.service_tier = std::string(*canonical);
  }
  return {};
}

// The instance as it was at the caller's version, when its runtime is the
// new one.
const lab_state::AgentInstance* earlier_record(const lab_state::LabState& state,
                                               const lab_state::AgentInstance& instance,
                                               std::uint64_t expected_version) {
  const lab_state::AgentInstance* earlier = nullptr;
  const auto current = state.instances.find(instance.instance_id);
  if (current != state.instances.end() && current->second.version == expected_version) {
    earlier = &current->second;
  } else if (const auto history = state.instance_versions.find(instance.instance_id);
             history != state.instance_versions.end()) {
    const auto at = history->second.find(expected_version);
    if (at != history->second.end()) earlier = &at->second;
  }
  return earlier != nullptr && earlier->runtime == instance.runtime ? earlier : nullptr;
}

// Clearing a codex instance's reasoning effort sends it back to the agent's
// own default; the mark stays until an effort is set again.
bool reasoning_native_reset(const lab_state::LabState& state, const lab_state::AgentInstance& instance,
                            std::uint64_t expected_version) {
  const lab_state::AgentInstance* earlier = earlier_record(state, instance, expected_version);
  if (earlier == nullptr || instance.runtime.kind() != vocab::AgentRuntime::Kind::Codex ||
      instance.reasoning_effort) {
    return false;
  }
  return earlier->reasoning_effort ? true : earlier->reasoning_native_reset;
}

// An executor session of the instance runs a task with another runtime or
// profile than the one being saved.
bool executor_busy(const Engine& engine, const lab_state::AgentInstance& instance) {
  for (const auto& [key, session] : engine.live_sessions) {
    const lab_state::AgentInstance& launched = session.run_configuration.instance;
    if (session.process_closed || launched.instance_id != instance.instance_id || session.role == kCoordinatorRole ||
        !session.assignment) {
      continue;
    }
    if (launched.runtime != instance.runtime || !json::strict_equal(launched.profile, instance.profile)) return true;
  }
  return false;
}

std::vector<lab_state::RestartTarget> coordinator_targets(const Engine& engine, std::string_view instance_id) {
  std::vector<lab_state::RestartTarget> targets;
  for (const governance::LiveInstanceSession& live : governance::live_sessions_of_instance(engine, instance_id)) {
    targets.push_back({live.session_id, live.attempt_id, lab_state::MessageRole::coordinator});
  }
  return targets;
}

// Work that still holds the instance: a live process, a parked session, a
// resume retry or a start whose closure is unconfirmed.
bool holds_sessions(const Engine& engine, const lab_state::LabState& state, std::string_view instance_id) {
  const auto live = std::ranges::any_of(engine.live_sessions, [&](const auto& entry) {
    return !entry.second.process_closed && entry.second.recipient() == instance_id;
  });
  const auto parked = std::ranges::any_of(
      state.parked_sessions, [&](const auto& entry) { return entry.second.worker.instance_id == instance_id; });
  const auto retrying = std::ranges::any_of(
      state.session_resume_retries, [&](const auto& entry) { return entry.second.instance_id == instance_id; });
  const auto unconfirmed = std::ranges::any_of(
      engine.unconfirmed_closures, [&](const auto& entry) { return entry.second.instance_id == instance_id; });
  return live || parked || retrying || unconfirmed;
}

std::expected<bool, Kind> prunable(Engine& engine, const lab_state::LabState& state, const std::string& instance_id) {
  if (!state.instances.contains(instance_id) || !state.executor_ids.empty()) return false;
  if (state.coordinator && state.coordinator->instance_id == instance_id) return false;
  KV_TRY(const auto queued, engine.services->queued_runs_by_id(engine));
  if (const auto count = queued.find(instance_id); count != queued.end() && count->second != 0) return false;
  return !holds_sessions(engine, state, instance_id);
}

}  // namespace

std::expected<lab_state::AgentInstance, Kind> update_instance_settings(Engine& engine, std::string_view command_id,
                                                                       std::uint64_t expected_version,
                                                                       lab_state::AgentInstance instance,
                                                                       commands::StandingInstructions instructions) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  if (state->pending_handoff) return std::unexpected(Kind::CoordinatorLocked);
  KV_TRY_VOID(check_instance(instance, instructions));
  instance.reasoning_native_reset = reasoning_native_reset(*state, instance, expected_version);
  const std::string instance_id = instance.instance_id;
  const bool busy = executor_busy(engine, instance);
  const commands::InstanceSettingsChange change{std::move(instance), expected_version, busy, std::move(instructions)};
  const std::vector<lab_state::RestartTarget> targets = coordinator_targets(engine, instance_id);
  KV_TRY(const store::CommandOutcome<commands::SavedInstanceSettings> outcome,
         commands::update_instance_settings(*engine.collab, command_id, change, *engine.clock));
  if (outcome.value && !outcome.value->changed.empty() && !targets.empty()) {
    const auto applied = engine.services->apply_model_settings(engine, command_id, instance_id, outcome.value->changed,
                                                               outcome.value->instance, targets);
    if (!applied) {
      store::StoredMessageReferences references;
      std::string text(kModelSettingsSyncFailed);
      text += applied.error().message();
      (void)post_problem_message(*engine.collab, text, references, *engine.clock);
      return std::unexpected(applied.error());
    }
  }
  KV_TRY(const std::shared_ptr<const lab_state::LabState> after, read_state(engine));
  const auto saved = after->instances.find(instance_id);
  if (saved == after->instances.end()) return std::unexpected(Kind::NotFound);
  return saved->second;
}

std::expected<bool, Kind> prune_idle_auto_instance(Engine& engine, std::string_view command_id,
                                                   std::string_view instance_id) {
  if (!instance_id.starts_with(kAutoInstancePrefix)) return false;
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  if (state->pending_handoff) return std::unexpected(Kind::CoordinatorLocked);
  const std::string id(instance_id);
  KV_TRY(const bool idle, prunable(engine, *state, id));
  if (!idle) return false;
  json::Value payload = json::Value::object();
  payload["prune_idle_auto_instance"] = id;
  KV_TRY(std::string request, store::CommandRequest::write_with_value(std::nullopt, payload));
  const store::Change<bool> change = [&](lab_state::LabState& working) -> store::StoreResult<bool> {
    return commands::changes::prune_idle_auto_instance(working, id);
  };
  KV_TRY(const store::CommandOutcome<bool> outcome,
         store::execute_command<bool>(*engine.collab, command_id, std::nullopt, std::move(request), change));
  return outcome.value.value_or(false);
}

}  // namespace korvelin::collab::engine
