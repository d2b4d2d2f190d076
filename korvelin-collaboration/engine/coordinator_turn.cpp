#include "korvelin-collaboration/engine/coordinator_turn.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/customization/run_config.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/model_settings.hpp"
#include "korvelin-collaboration/engine/recovery_confirmation.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::collab::engine {

namespace {

using lab_state::LabState;
using State = std::shared_ptr<const LabState>;
using Status = std::expected<void, Kind>;

constexpr std::string_view kSummaryUnavailable =
    "此实例尚不支持受限纯总结；反馈已保存待处理，未以有工具的精细模式自动续轮。可以查看材料，或给主控发送明确的直接指令；"
    "直接输入仍受精细工具审批约束。";
constexpr std::string_view kCompactionResumeFailed = "主控会话无法精确恢复，已保留原上下文。";

LiveSession* live(Engine& engine, std::string_view key) {
  const auto found = engine.live_sessions.find(std::string(key));
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}

bool usable(const LiveSession* session) { return session != nullptr && !session->process_closed; }

bool live_coordinator_session_exists(const Engine& engine) {
  return std::ranges::any_of(engine.live_sessions, [](const auto& entry) {
    const LiveSession& session = entry.second;
    return session.role == kCoordinatorRole && !session.process_closed && !session.close_started_at;
  });
}

// The session's restricted mode counts only while it serves the
// restricted batches it was started for: open, not yet confirmed, and not
// an exact resume of a registered native session.
std::optional<bool> restricted_flag_to_pass(const LiveSession* session) {
  if (session == nullptr || session->process_closed || session->outcome_unconfirmed || session->native_confirmed ||
      session->resumed_native_session) {
    return std::nullopt;
  }
  return session->restricted;
}

// The gather window follows the batch: kept while its first message stays,
// its last growth moved when it grew; a new first message opens a new one.
void move_gather_window(Engine& engine, std::uint64_t key, std::uint64_t members) {
  CoordinatorInput& window = engine.coordinator_input;
  const Instant now = monotonic_now(engine);
  if (window.last_growth && window.first_sequence == key) {
    if (members > window.count) window.last_growth = now;
  } else {
    window.first_seen = now;
    window.last_growth = now;
  }
  window.first_sequence = key;
  window.count = members;
}

// Answers true when the batch is to go out now.
std::expected<bool, Kind> batch_ready(Engine& engine, const CoordinatorInputBatch& batch) {
  EngineServices& services = *engine.services;
  KV_TRY(const bool held, services.inputs_held(engine, batch.messages));
  if (held) {
    engine.coordinator_input.last_growth.reset();
    return false;
  }
  KV_TRY(const std::vector<lab_state::ChatMessage> members, services.inputs_without_progress(engine, batch.messages));
  move_gather_window(engine, batch.messages.front().sequence, members.size());
  KV_TRY(const bool gathering, services.keep_gathering(engine, engine.coordinator_input, members));
  return !gathering;
}

// Answers true when the turn may be admitted now.
std::expected<bool, Kind> admitted(Engine& engine, const lab_state::Coordinator& coordinator,
                                   const LiveSession* session) {
  if (!usable(session) || session->outcome_unconfirmed) {
    std::optional<RunConfiguration> configuration;
    if (usable(session)) {
      configuration = session->run_configuration;
    } else {
      KV_TRY(lab_state::AgentInstance instance, customization::resolve_run_config(engine, coordinator.instance_id));
      configuration = RunConfiguration{std::move(instance)};
    }
    KV_TRY(const std::optional<std::string> blocker, engine.services->launch_blocker(engine, *configuration, false));
    return !blocker;
  }
  // The live session works again: its admission entry must be allowed to.
  if (!session->admission_ticket || !session->admission_ticket->pool()) return true;
  const admission_pool::AdmissionTicket& ticket = *session->admission_ticket;
  KV_TRY(const auto limit, ticket.pool()->mark_working(ticket));
  return !limit.has_value();
}

// Answers true when the turn is not held back for want of restricted
// summaries; otherwise notes that once for the batch's first message.
std::expected<bool, Kind> restricted_supported(Engine& engine, const lab_state::AgentInstance& instance,
                                               const CoordinatorInputBatch& batch, const LiveSession* session) {
  if (!batch.restricted) return true;
  const bool session_fits = usable(session) && !session->outcome_unconfirmed && session->restricted.value_or(false);
  if (session_fits || engine.native_host->supports_summary_only(instance)) return true;
  const lab_state::ChatMessage& first = batch.messages.front();
  lab_state::ChatMessage notice;
  notice.id = "summary-unavailable-" + std::to_string(first.sequence);
  notice.author = lab_state::MessageRole::lab;
  notice.kind = lab_state::ChatMessageKind::status;
  notice.delivery = lab_state::MessageDelivery::processed;
  notice.instance_id = instance.instance_id;
  notice.task_id = first.task_id;
  notice.text = std::string(kSummaryUnavailable);
  store::StoredMessageReferences references;
  KV_TRY(const lab_state::ChatMessage stored,
         store::append_message_tx(*engine.collab, std::move(notice), references, *engine.clock));
  (void)stored;
  return false;
}

Status start_turn_on(Engine& engine, std::expected<std::string, Kind> launched) {
  if (!launched) {
    if (launched.error() == Kind::Busy) return {};  // the pass's one start is spent
    return std::unexpected(launched.error());
  }
  return engine.services->start_turn(engine, *launched);
}

Status launch_without_session(Engine& engine, std::string_view instance_id, bool restricted) {
  if (live_coordinator_session_exists(engine)) return {};
  return start_turn_on(engine, launch_if_allowed(engine, instance_id, restricted));
}

bool restart_marked(const LabState& state, std::string_view instance_id, std::string_view session_id) {
  const auto marker = state.restart_markers.find(std::string(instance_id));
  if (marker == state.restart_markers.end() || marker->second.native_config) return false;
  return std::ranges::any_of(marker->second.targets,
                             [&](const lab_state::RestartTarget& target) { return target.session_id == session_id; });
}

bool restart_deferred(const LabState& state, std::string_view instance_id) {
  const auto request = state.restarts.find(std::string(instance_id));
  return request != state.restarts.end() && request->second.state == lab_state::RestartState::Deferred;
}

// Closes the session for a restart; answers true when the step goes on
// (the close finished and the work gate allows a turn).
std::expected<bool, Kind> close_then_ask_gate(Engine& engine, std::string_view session_id,
                                              const std::optional<std::string>& recycled_instance) {
  KV_TRY(const bool closing, engine.services->close_owned_session(engine, session_id));
  if (recycled_instance) KV_TRY_VOID(clear_recycled_restart(engine, *recycled_instance, session_id));
  if (closing) return false;
  return coordinator_can_take_input(engine);
}

// The restart for new settings; answers true when the step goes on.
std::expected<bool, Kind> restart_for_settings(Engine& engine, const LabState& state,
                                               const lab_state::AgentInstance& instance, std::string_view session_id) {
  if (restart_deferred(state, instance.instance_id)) return true;
  const bool marked = restart_marked(state, instance.instance_id, session_id);
  const LiveSession* session = live(engine, session_id);
  if (session == nullptr) return true;
  const RestartIdleness idleness = coordinator_session_idle_for_restart(marked, instance, *session);
  if (!idleness.idle || !idleness.restart_needed) return true;
  if (idleness.native_started) KV_TRY_VOID(engine.services->reconcile_session_settings(engine, session_id));
  KV_TRY(const bool fresh, governance::session_never_started(engine, session_id));
  session = live(engine, session_id);
  if (!usable(session) || session->close_started_at || session->active_turn) return true;
  if (!coordinator_restart_required(instance, *engine.native_host, fresh, *session).restart_required) return true;
  return close_then_ask_gate(engine, session_id, instance.instance_id);
}

// The session runs in the other mode than the batch needs; answers true
// when the step goes on.
std::expected<bool, Kind> switch_mode(Engine& engine, std::string_view session_id, bool restricted) {
  const LiveSession* session = live(engine, session_id);
  if (!usable(session) || session->outcome_unconfirmed || session->close_started_at) return true;
  if (session->restricted.value_or(false) == restricted) return true;
  return close_then_ask_gate(engine, session_id, std::nullopt);
}

// Answers true when nothing the user must resolve holds the registered
// session back.
std::expected<bool, Kind> registered_session_free(Engine& engine, std::string_view session_id) {
  KV_TRY(const auto blocker, exact_resume_blocker(engine));
  if (blocker) return false;
  KV_TRY(const bool named, engine.services->recovery_item_names(engine, session_id));
  // A launch rejected before any channel existed leaves nothing to recover.
  if (named) KV_TRY_VOID(engine.services->settle_early_launch_failure(engine, session_id));
  KV_TRY(const bool still_named, engine.services->recovery_item_names(engine, session_id));
  return !still_named;
}

std::expected<std::string, Kind> bring_back(Engine& engine, std::string_view session_id, bool fresh, bool restricted) {
  if (fresh) return lifecycle::launch_coordinator(engine, std::string(session_id), restricted);
  KV_TRY(const std::optional<std::string> key,
         engine.services->resume_session_for_coordinator(engine, session_id, restricted));
  // Nothing was resumed: the coordinator waits like a start for later.
  if (!key) return std::unexpected(Kind(Kind::Busy));
  return *key;
}

// A launch or resume that failed for another reason than a spent
// allowance: a pending compaction of the session cannot happen any more.
Status settle_failed_return(Engine& engine, std::string_view session_id, Kind failure) {
  KV_TRY(const State state, read_state(engine));
  if (!state->pending_compactions.contains(std::string(session_id))) return std::unexpected(failure);
  KV_TRY_VOID(engine.services->settle_pending_compaction(engine, session_id, "failed", kCompactionResumeFailed));
  if (failure == Kind::Storage || failure == Kind::CorruptStore) return std::unexpected(failure);
  return {};
}

Status continue_on_session(Engine& engine, const LabState& state, const lab_state::AgentInstance& instance,
                           std::string_view session_id, bool restricted) {
  KV_TRY(const bool after_restart, restart_for_settings(engine, state, instance, session_id));
  if (!after_restart) return {};
  KV_TRY(const bool after_mode, switch_mode(engine, session_id, restricted));
  if (!after_mode) return {};
  if (const LiveSession* session = live(engine, session_id);
      usable(session) && !session->outcome_unconfirmed) {
    return engine.services->start_turn(engine, session_id);
  }
  KV_TRY(const bool free, registered_session_free(engine, session_id));
  if (!free) return {};
  if (live_coordinator_session_exists(engine)) return {};
  KV_TRY(const bool fresh, governance::session_never_started(engine, session_id));
  std::expected<std::string, Kind> back = bring_back(engine, session_id, fresh, restricted);
  if (back || back.error() == Kind::Busy) return start_turn_on(engine, std::move(back));
  return settle_failed_return(engine, session_id, back.error());
}

}  // namespace

std::vector<std::string> stale_session_settings(const LiveSession& session, const lab_state::AgentInstance& instance) {
  std::vector<std::string> names(session.settings_pending_restart.begin(), session.settings_pending_restart.end());
  const lab_state::AgentInstance& running = session.run_configuration.instance;
  const auto add = [&](std::string_view name, bool differs) {
    if (differs && std::ranges::find(names, name) == names.end()) names.emplace_back(name);
  };
  add("model", running.model != instance.model);
  add("reasoning_effort", running.reasoning_effort != instance.reasoning_effort);
  add("service_tier", running.service_tier != instance.service_tier);
  add("fast_mode", running.fast_mode != instance.fast_mode);
  add("ultracode", running.ultracode != instance.ultracode);
  return names;
}

RestartIdleness coordinator_session_idle_for_restart(bool marked, const lab_state::AgentInstance& instance,
                                                     const LiveSession& session) {
  RestartIdleness answer{false, session.native_started, false};
  if (session.process_closed || session.outcome_unconfirmed || session.close_started_at || session.active_turn) {
    return answer;
  }
  answer.idle = true;
  answer.restart_needed = marked || !stale_session_settings(session, instance).empty();
  return answer;
}

RestartRequirement coordinator_restart_required(const lab_state::AgentInstance& instance, NativeHost& host, bool fresh,
                                                const LiveSession& session) {
  RestartRequirement answer;
  answer.settings_differ = !stale_session_settings(session, instance).empty();
  const bool comes_back = fresh || (session.native_confirmed && host.supports_exact_resume(instance));
  answer.restart_required = host.restart_applies_settings(instance) && comes_back;
  return answer;
}

std::expected<void, Kind> continue_coordinator(Engine& engine, const lab_state::Coordinator& coordinator) {
  KV_TRY(State state, read_state(engine));
  std::optional<bool> session_flag;
  if (coordinator.session_id) {
    const std::string& session_id = *coordinator.session_id;
    if (state->session_resume_retries.contains(session_id)) return {};  // an automatic resume owns it
    KV_TRY(const bool restart_pending, engine.services->restart_pending_for(engine, session_id));
    if (restart_pending) return {};
    const LiveSession* session = live(engine, session_id);
    if (session != nullptr && session->active_turn && !session->process_closed) return {};
    session_flag = restricted_flag_to_pass(session);
  }

  KV_TRY(const CoordinatorInputBatch batch, next_coordinator_input(engine, coordinator.instance_id, session_flag));
  if (batch.messages.empty()) {
    // Nothing waits, so nothing is being gathered either.
    engine.coordinator_input.last_growth.reset();
    return {};
  }
  KV_TRY(const std::optional<std::string> budget_blocker,
         engine.services->check_turn_budget(engine, coordinator.instance_id));
  if (budget_blocker) return {};
  KV_TRY(const bool ready, batch_ready(engine, batch));
  if (!ready) return {};

  const std::optional<std::string>& session_id = coordinator.session_id;
  KV_TRY(const bool may_start, admitted(engine, coordinator, session_id ? live(engine, *session_id) : nullptr));
  if (!may_start) return {};

  KV_TRY(state, read_state(engine));
  const auto instance = state->instances.find(coordinator.instance_id);
  if (instance == state->instances.end()) return std::unexpected(Kind(Kind::NotFound));
  KV_TRY(const bool supported,
         restricted_supported(engine, instance->second, batch, session_id ? live(engine, *session_id) : nullptr));
  if (!supported) return {};

  if (!session_id) return launch_without_session(engine, coordinator.instance_id, batch.restricted);
  return continue_on_session(engine, *state, instance->second, *session_id, batch.restricted);
}

}  // namespace korvelin::collab::engine
