#include "korvelin-collaboration/commands/lifecycle_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;

namespace {

using store::CommandRequest;
using store::payload_member;
using store::payload_text;
using store::put_payload_member;
using runner::always;
using runner::run_fresh;

// What a reopened conversation tells about restarts the old service left.
constexpr std::string_view reopen_deferred = "Lab 已重新打开，原进程已结束；下次启动即使用新配置。";
constexpr std::string_view reopen_interrupted = "重启过程中 Lab 中断；如出现恢复提示请先核对原会话，旧输入不会重发。";

lab_state::RestartState restart_state_of(store::RestartProgress progress) {
  // The request's words and the stored states are the same list in the
  // same order.
  static_assert(std::to_underlying(store::RestartProgress::ReconciliationRequired) ==
                std::to_underlying(lab_state::RestartState::ReconciliationRequired));
  return static_cast<lab_state::RestartState>(std::to_underlying(progress));
}

}  // namespace

namespace changes {

void record_restart_progress(lab_state::LabState& state, std::string_view instance_id,
                             std::string_view restart_command_id, const RestartProgressUpdate& update) {
  const auto found = state.restarts.find(std::string(instance_id));
  // A later restart request of the instance has taken the entry over.
  if (found == state.restarts.end() || found->second.command_id != restart_command_id) return;
  lab_state::RestartRequest& restart = found->second;
  restart.state = restart_state_of(update.state);
  restart.reason = update.reason;
  if (update.fresh_process) restart.fresh_process = *update.fresh_process;
  if (update.native_session_id) restart.native_session_id = update.native_session_id;
}

void record_restart_started(lab_state::LabState& state, std::string_view instance_id,
                            std::string_view restart_command_id, std::optional<std::string> reason,
                            const std::optional<std::string>& new_attempt_id, bool fresh_process) {
  record_restart_progress(state, instance_id, restart_command_id,
                          {store::RestartProgress::Restarting, std::move(reason), fresh_process, std::nullopt});
  const auto found = state.restarts.find(std::string(instance_id));
  if (found != state.restarts.end() && found->second.command_id == restart_command_id) {
    found->second.new_attempt_id = new_attempt_id;
  }
}

void prune_restart_targets(lab_state::LabState& state, const std::vector<lab_state::RestartTarget>& stale) {
  for (auto& [instance, marker] : state.restart_markers) {
    std::erase_if(marker.targets, [&](const lab_state::RestartTarget& target) {
      return std::ranges::find(stale, target) != stale.end();
    });
  }
  std::erase_if(state.restart_markers, [](const auto& entry) { return entry.second.targets.empty(); });
}

void converge_after_restart(lab_state::LabState& state, const RestartConvergence& convergence) {
  // A pause for the shutdown ends with it; the user's own pause stays.
  if (state.paused_for_shutdown) state.control = lab_state::ControlState::Active;
  state.paused_for_shutdown = false;
  // A stored handoff survives: the task store may already hold the moved
  // tasks, and repeating its confirmation finishes or lifts it. Restarts
  // are settled by the reopen of restarts, which keeps final states.
  state.session_recoveries.clear();
  state.recovery_confirmations.clear();
  state.session_resume_retries.clear();
  state.worker_resumes.clear();
  state.coordinator_retry.reset();
  std::erase_if(state.executor_retries,
                [&](const auto& entry) { return !convergence.kept_executor_retries.contains(entry.first); });
  std::erase_if(state.session_startup_failures,
                [&](const auto& entry) { return !convergence.kept_startup_failures.contains(entry.first); });
  const auto interrupted = [&](std::optional<std::string_view> session) {
    return session && convergence.interrupted_sessions.contains(std::string(*session));
  };
  if (state.coordinator && state.coordinator->session_id && interrupted(*state.coordinator->session_id)) {
    state.coordinator->session_id.reset();
  }
  for (auto& [id, approval] : state.approvals) {
    if (!interrupted(payload_text(approval, "session"))) continue;
    const bool open_call = library::mcp_call_open(approval);
    put_payload_member(approval, "invalidated", true);
    put_payload_member(approval, "allow_available", false);
    const json::Value* outcome = payload_member(approval, "mcp_outcome");
    if (approval.kind == "mcp_call" && open_call && (outcome == nullptr || !outcome->is_object())) {
      put_payload_member(approval, "mcp_state", "cancelled");
      const json::Value* reason = payload_member(approval, "mcp_cancel_reason");
      if (reason == nullptr || reason->is_null()) {
        put_payload_member(approval, "mcp_cancel_reason", std::string(engine_texts::restart_mcp_cancelled));
      }
    }
  }
  for (auto& [id, question] : state.questions) {
    if (question.native && !question.closed_reason) {
      question.closed_reason = std::string(engine_texts::restart_question_closed);
    }
  }
}

void mark_native_config_changed(lab_state::LabState& state, const std::vector<NativeConfigMark>& marks,
                                const std::set<std::string>& changed_keys, std::uint64_t applied_version) {
  for (const NativeConfigMark& mark : marks) {
    mark_restart(state, mark.instance_id, mark.targets, changed_keys, applied_version);
  }
}

StoreResult<void> store_restart_request(lab_state::LabState& state, const lab_state::RestartRequest& request) {
  if (state.pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  const auto marker = state.restart_markers.find(request.instance_id);
  if (marker == state.restart_markers.end() || marker->second.revision != request.target_revision) {
    return std::unexpected(ErrorKind::VersionConflict);
  }
  const auto instance = state.instances.find(request.instance_id);
  if (instance == state.instances.end() || instance->second.version != request.instance_version) {
    return std::unexpected(ErrorKind::VersionConflict);
  }
  insert_restart_request(state, request);
  return {};
}

void insert_restart_request(lab_state::LabState& state, const lab_state::RestartRequest& request) {
  const auto [entry, created] = state.restarts.try_emplace(request.instance_id, request);
  if (created) return;
  lab_state::RestartRequest replaced = std::exchange(entry->second, request);
  if (replaced.state == lab_state::RestartState::Scheduled) {
    replaced.state = lab_state::RestartState::Deferred;
    replaced.reason = std::string(restart_superseded);
  }
  state.restart_history.push_back(std::move(replaced));
  if (state.restart_history.size() > restart_history_limit) {
    state.restart_history.erase(state.restart_history.begin(),
                                state.restart_history.end() - static_cast<std::ptrdiff_t>(restart_history_limit));
  }
}

void defer_restarts_on_reopen(lab_state::LabState& state) {
  state.restart_markers.clear();
  for (auto& [instance, restart] : state.restarts) {
    if (restart.state == lab_state::RestartState::Scheduled) {
      restart.state = lab_state::RestartState::Deferred;
      restart.reason = std::string(reopen_deferred);
    } else if (restart.state == lab_state::RestartState::Restarting) {
      restart.state = lab_state::RestartState::ReconciliationRequired;
      restart.reason = std::string(reopen_interrupted);
    }
  }
}

}  // namespace changes


StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update) {
  return run_fresh(
      store, "restart-progress-",
      CommandRequest::write_with_restart_progress(std::nullopt, instance_id, restart_command_id, update.state),
      always([&](lab_state::LabState& state) {
        changes::record_restart_progress(state, instance_id, restart_command_id, update);
      }));
}

StoreResult<std::string> record_restart_started(CollaborationStore& store, std::string_view instance_id,
                                                std::string_view restart_command_id,
                                                const std::optional<std::string>& reason,
                                                const std::optional<std::string>& new_attempt_id, bool fresh_process) {
  return run_fresh(store, "restart-progress-",
                   CommandRequest::write_with_restart_progress(std::nullopt, instance_id, restart_command_id,
                                                               store::RestartProgress::Restarting),
                   always([&](lab_state::LabState& state) {
                     changes::record_restart_started(state, instance_id, restart_command_id, reason, new_attempt_id,
                                                     fresh_process);
                   }));
}

StoreResult<std::string> prune_restart_targets(CollaborationStore& store,
                                               const std::vector<lab_state::RestartTarget>& stale) {
  std::string request = "[null,[";
  for (std::size_t i = 0; i < stale.size(); ++i) {
    if (i > 0) request += ',';
    if (!store::request_text::append(request, stale[i])) return store::request_text::unwritable();
  }
  request += "]]";
  return run_fresh(store, "restart-markers-", std::move(request),
                   always([&](lab_state::LabState& state) { changes::prune_restart_targets(state, stale); }));
}

Applied native_config_changed(CollaborationStore& store, std::string_view runtime, std::uint64_t applied_version,
                              const std::set<std::string>& changed_keys, const std::vector<NativeConfigMark>& marks) {
  const std::string id = joined({"native-config-", runtime, "-", std::to_string(applied_version)});
  const std::vector<std::string> keys(changed_keys.begin(), changed_keys.end());
  return runner::run(store, id, store::request_text::array(std::nullopt, "native_config_changed", runtime,
                                                           applied_version, keys),
                     always([&](lab_state::LabState& state) {
                       changes::mark_native_config_changed(state, marks, changed_keys, applied_version);
                     }));
}

StoreResult<std::string> restart_instance_request(std::string_view instance_id, const store::RestartTarget& choice) {
  return CommandRequest::write_restart_instance(std::nullopt, "restart_instance", instance_id, choice);
}

Applied restart_instance(CollaborationStore& store, std::string_view command_id, const store::RestartTarget& choice,
                         const lab_state::RestartRequest& request) {
  return runner::run(store, command_id, restart_instance_request(request.instance_id, choice),
                     [&](lab_state::LabState& state) { return changes::store_restart_request(state, request); });
}

StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence) {
  return run_fresh(store, "restart-converged-", CommandRequest::write_with_text(std::nullopt, "restart-converged"),
                   always([&](lab_state::LabState& state) { changes::converge_after_restart(state, convergence); }));
}

StoreResult<std::optional<std::string>> reopen_restarts(CollaborationStore& store) {
  KV_TRY(const auto state, store::load_lab_state(store));
  const bool unsettled = !state->restart_markers.empty() ||
                         std::ranges::any_of(state->restarts, [](const auto& entry) {
                           return entry.second.state == lab_state::RestartState::Scheduled ||
                                  entry.second.state == lab_state::RestartState::Restarting;
                         });
  if (!unsettled) return std::nullopt;
  KV_TRY(std::string id, run_fresh(store, "reopen-restarts-",
                                   CommandRequest::write_with_text(std::nullopt, "reopen-restarts"),
                                   always([](lab_state::LabState& next) { changes::defer_restarts_on_reopen(next); })));
  return std::optional<std::string>(std::move(id));
}

}  // namespace korvelin::collab::commands
