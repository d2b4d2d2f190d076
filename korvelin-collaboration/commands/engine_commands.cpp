#include "korvelin-collaboration/commands/engine_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::commands {

namespace {

using store::CommandRequest;
using store::payload_member;
using store::payload_text;
using store::put_payload_member;
using store::set_payload_member;
namespace request_text = store::request_text;
using runner::always;
using runner::run;
using runner::run_fresh;

constexpr std::size_t kAnswerLimit = 16384;
constexpr std::size_t kMaxExecutors = 16;

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

lab_state::RestartState restart_state_of(store::RestartProgress progress) {
  // The request's words and the stored states are the same list in the
  // same order.
  static_assert(std::to_underlying(store::RestartProgress::ReconciliationRequired) ==
                std::to_underlying(lab_state::RestartState::ReconciliationRequired));
  return static_cast<lab_state::RestartState>(std::to_underlying(progress));
}

std::string_view compaction_status_text(CompactionStatus status) {
  return status == CompactionStatus::Compacted ? "compacted" : "failed";
}

std::string answered_by(const std::optional<std::string>& coordinator_id) {
  return coordinator_id ? "coordinator:" + *coordinator_id : std::string("user");
}

bool open_question(const lab_state::Question& question) { return !question.answer && !question.closed_reason; }

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

StoreResult<std::uint64_t> clock_ms(const support::Clock& clock) {
  auto now = clock.now_ms();
  if (!now) return std::unexpected(ErrorKind::Storage);
  return *now;
}

library::McpCallScope mcp_scope_of(const lab_state::WireScope& scope) {
  if (std::holds_alternative<lab_state::wire_scope::Project>(scope)) return library::mcp_scope::All{};
  if (std::holds_alternative<lab_state::wire_scope::Coordinator>(scope)) return library::mcp_scope::Conversation{};
  const auto& run = std::get<lab_state::wire_scope::Run>(scope);
  return library::mcp_scope::Run{run.task_id, run.run_id};
}

lab_state::Question* question_of(lab_state::LabState& state, std::string_view id) {
  const auto found = state.questions.find(std::string(id));
  return found == state.questions.end() ? nullptr : &found->second;
}

}  // namespace

std::string failed_restart_reason(vocab::CollaborationErrorKind error) {
  return joined({engine_texts::failed_restart_prefix, error.message()});
}

namespace changes {

void record_restart_progress(lab_state::LabState& state, std::string_view instance_id, std::string_view restart_command_id,
                             const RestartProgressUpdate& update) {
  const auto found = state.restarts.find(std::string(instance_id));
  // A later restart request of the instance has taken the entry over.
  if (found == state.restarts.end() || found->second.command_id != restart_command_id) return;
  lab_state::RestartRequest& restart = found->second;
  restart.state = restart_state_of(update.state);
  restart.reason = update.reason;
  if (update.fresh_process) restart.fresh_process = *update.fresh_process;
  if (update.native_session_id) restart.native_session_id = update.native_session_id;
}

void converge_after_restart(lab_state::LabState& state, const RestartConvergence& convergence) {
  // A pause for the shutdown ends with it; the user's own pause stays.
  if (state.paused_for_shutdown) state.control = lab_state::ControlState::Active;
  state.paused_for_shutdown = false;
  state.pending_handoff.reset();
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
  for (auto& [instance, restart] : state.restarts) {
    if (restart.state == lab_state::RestartState::Restarting || restart.state == lab_state::RestartState::ReconciliationRequired) {
      restart.state = lab_state::RestartState::Deferred;
      restart.reason = std::string(engine_texts::restart_deferred);
    }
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

void pause_for_shutdown(lab_state::LabState& state) {
  state.control = lab_state::ControlState::Paused;
  state.paused_for_shutdown = true;
}

StoreResult<void> reopen_mcp_calls(lab_state::LabState& state, const std::vector<std::string>& approval_ids) {
  for (const std::string& id : approval_ids) {
    KV_TRY(application::Approval * approval, store::approvals::find(state, id));
    KV_TRY_VOID(set_payload_member(*approval, "mcp_state", "outcome_unknown"));
    KV_TRY_VOID(set_payload_member(*approval, "allow_available", false));
    const json::Value* reason = payload_member(*approval, "mcp_unknown_reason");
    if (reason == nullptr || reason->is_null()) {
      KV_TRY_VOID(set_payload_member(*approval, "mcp_unknown_reason", std::string(engine_texts::reopen_unknown)));
    }
  }
  return {};
}

StoreResult<void> register_coordinator_session(lab_state::LabState& state, std::string_view session_id,
                                               const std::optional<std::string>& launch_recovery_id) {
  if (state.coordinator_session_recovery) {
    const auto result = state.session_recovery_results.find(*state.coordinator_session_recovery);
    if (result == state.session_recovery_results.end()) return std::unexpected(ErrorKind::CorruptStore);
    if (launch_recovery_id == *state.coordinator_session_recovery && !result->second.replacement_session_id) {
      result->second.replacement_session_id = std::string(session_id);
      state.coordinator_session_recovery.reset();
    }
  }
  if (!state.coordinator) return std::unexpected(ErrorKind::InvalidTransition);
  state.coordinator->session_id = std::string(session_id);
  return {};
}

StoreResult<void> start_without_coordinator(lab_state::LabState& state, const std::vector<std::string>& executor_ids,
                                            lab_state::ControlMode mode) {
  if (executor_ids.size() > kMaxExecutors) return std::unexpected(ErrorKind::InvalidInput);
  const std::set<std::string> distinct(executor_ids.begin(), executor_ids.end());
  if (distinct.size() != executor_ids.size()) return std::unexpected(ErrorKind::InvalidInput);
  for (const std::string& id : executor_ids) {
    if (!state.instances.contains(id)) return std::unexpected(ErrorKind::NotFound);
  }
  state.coordinator.reset();
  state.executor_ids = executor_ids;
  state.mode = mode;
  lab_state::ModelAuthorization& authorization = state.authorization;
  const bool untouched = !authorization.configured && !authorization.native_config && !authorization.model_calls &&
                         authorization.max_turns == 0 && authorization.used_turns == 0;
  if (untouched) {
    authorization.native_config = true;
    authorization.model_calls = true;
  }
  authorization.configured = true;
  return {};
}

bool prune_idle_auto_instance(lab_state::LabState& state, std::string_view instance_id) {
  if (!state.executor_ids.empty()) return false;
  if (state.coordinator && state.coordinator->instance_id == instance_id) return false;
  const auto found = state.instances.find(std::string(instance_id));
  if (found == state.instances.end()) return false;
  state.instance_versions[found->first].insert_or_assign(found->second.version, found->second);
  state.instances.erase(found);
  return true;
}

StoreResult<void> answer_question(lab_state::LabState& state, std::string_view command_id, const QuestionAnswerInput& input) {
  lab_state::Question* question = question_of(state, input.question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  const std::string answerer = answered_by(input.coordinator_id);
  const bool effective = open_question(*question) && input.may_settle;
  if (effective) {
    question->answer = input.text;
    question->answered_by = answerer;
  }
  question->answers.push_back({std::string(command_id), input.text, answerer, input.answered_at_ms, effective});
  return {};
}

void stop_scope(lab_state::LabState& state, std::string_view command_id, const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                std::vector<lab_state::ControlBinding> work) {
  state.scoped_controls.insert_or_assign(std::string(command_id), std::move(work));
  if (const auto* run = std::get_if<lab_state::wire_scope::Run>(&scope); run != nullptr && silent_exit) {
    if (*silent_exit) {
      state.silent_run_exits.erase(run->run_id);
    } else {
      state.silent_run_exits.insert(run->run_id);
    }
  }
  const library::McpCallScope mcp_scope = mcp_scope_of(scope);
  for (auto& [id, approval] : state.approvals) {
    if (library::mcp_call_in_scope(approval, mcp_scope)) {
      library::invalidate_mcp_call(approval, engine_texts::scope_stopped, false);
    }
  }
}

StoreResult<void> recover_session(lab_state::LabState& state, std::string_view command_id, const RecoverySubject& subject) {
  if (!subject.blocker || !subject.blocker->confirmable || subject.blocker->session_id != subject.session_id) {
    return std::unexpected(ErrorKind::InvalidTransition);
  }
  const lab_state::ModelAuthorization& authorization = state.authorization;
  if (!authorization.native_config || !authorization.model_calls) {
    return std::unexpected(ErrorKind::AuthorizationRequired);
  }
  // Unsigned 32-bit arithmetic on purpose: a limit of 0 wraps to the largest
  // value and never counts as spent.
  if (static_cast<std::uint32_t>(authorization.max_turns - 1u) < authorization.used_turns) {
    return std::unexpected(ErrorKind::BudgetExhausted);
  }
  if (subject.budget_findings && !subject.budget_findings->empty()) {
    const bool unknown = std::ranges::any_of(*subject.budget_findings, [](std::uint32_t code) { return code > 1; });
    return std::unexpected(unknown ? ErrorKind::BudgetUsageUnknown : ErrorKind::ReportedBudgetExhausted);
  }
  state.recovery_confirmations.insert_or_assign(
      std::string(command_id), lab_state::RecoveryConfirmation{subject.session_id, subject.attempt_id, subject.turns});
  state.control = lab_state::ControlState::Active;
  state.coordinator_retry.reset();
  for (auto& [id, approval] : state.approvals) {
    if (payload_text(approval, "session") == subject.session_id) {
      library::invalidate_mcp_call(approval, engine_texts::recovery_checked, true);
    }
  }
  return {};
}

StoreResult<void> resolve_session_recovery(lab_state::LabState& state, std::string_view decision_command_id,
                                           const lab_state::SessionRecoveryRequest& request) {
  const std::string key(decision_command_id);
  const auto result = state.session_recovery_results.find(key);
  if (result != state.session_recovery_results.end() && result->second.request != request) {
    return std::unexpected(ErrorKind::IdempotencyConflict);
  }
  const auto pending = state.session_recoveries.find(key);
  if (pending == state.session_recoveries.end()) {
    // Resolved before under this decision: nothing is left to move.
    if (result != state.session_recovery_results.end()) return {};
    return std::unexpected(ErrorKind::NotFound);
  }
  if (pending->second.request != request) return std::unexpected(ErrorKind::IdempotencyConflict);
  KV_TRY_VOID(recovery::complete_session_recovery(state, key, pending->second));
  for (auto& [id, approval] : state.approvals) {
    if (approval.kind != "mcp_call" && payload_text(approval, "session") == request.session_id) {
      put_payload_member(approval, "invalidated", true);
    }
  }
  state.session_startup_failures.erase(request.session_id);
  state.session_resume_retries.erase(request.session_id);
  return {};
}

StoreResult<void> answer_native_question(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view question_id, const NativeAnswer& answer) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  const std::string text = answer.answer.value_or(std::string(engine_texts::native_refusal));
  const std::string answerer = answered_by(answer.coordinator_id);
  const bool effective = answer.session_live && open_question(*question);
  if (effective) {
    if (!question->native) return std::unexpected(ErrorKind::CorruptStore);
    question->answer = text;
    question->answered_by = answerer;
    question->native->cancelled = !answer.answer.has_value();
    question->native->response_delivery = lab_state::NativeResponseDelivery::Saved;
  }
  question->answers.push_back({std::string(command_id), text, answerer, answer.answered_at_ms, effective});
  return {};
}

StoreResult<void> set_native_answer_delivery(lab_state::LabState& state, std::string_view question_id,
                                             lab_state::NativeResponseDelivery delivery) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr || !question->native) return std::unexpected(ErrorKind::CorruptStore);
  question->native->response_delivery = delivery;
  return {};
}

StoreResult<void> close_native_question(lab_state::LabState& state, std::string_view question_id) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  if (!question->native) return std::unexpected(ErrorKind::CorruptStore);
  if (question->closed_reason) return {};
  question->closed_reason = std::string(engine_texts::native_request_ended);
  lab_state::NativeResponseDelivery& delivery = question->native->response_delivery;
  if (delivery == lab_state::NativeResponseDelivery::Queued || delivery == lab_state::NativeResponseDelivery::Written) {
    delivery = lab_state::NativeResponseDelivery::Resolved;
  }
  return {};
}

StoreResult<void> invalidate_native_question(lab_state::LabState& state, std::string_view question_id) {
  lab_state::Question* question = question_of(state, question_id);
  if (question == nullptr) return std::unexpected(ErrorKind::NotFound);
  // A reason recorded since the pass looked keeps its word.
  if (!question->closed_reason) question->closed_reason = std::string(engine_texts::native_turn_gone);
  return {};
}

void resolve_native_request_approval(lab_state::LabState& state, std::string_view approval_id) {
  const auto found = state.approvals.find(std::string(approval_id));
  if (found != state.approvals.end()) put_payload_member(found->second, "resolved", true);
}

StoreResult<void> record_permission_answer_write(lab_state::LabState& state, std::string_view approval_id, bool written) {
  KV_TRY(application::Approval * approval, store::approvals::find(state, approval_id, ErrorKind::CorruptStore));
  return set_payload_member(*approval, "response_delivery", written ? "written" : "reconcile");
}

void close_session_permissions(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                               bool settle_mcp_calls) {
  for (auto& [id, approval] : state.approvals) {
    if (payload_text(approval, "session") != session_id) continue;
    if (approval.kind != "mcp_call") {
      put_payload_member(approval, "invalidated", true);
    } else if (settle_mcp_calls) {
      library::invalidate_mcp_call(approval, engine_texts::session_closed_mcp, false);
    }
  }
  for (auto& [id, question] : state.questions) {
    if (question.native && !question.closed_reason && question.native->binding.session_id == session_id &&
        question.native->binding.attempt_id == attempt_id) {
      question.closed_reason = std::string(engine_texts::session_closed_question);
    }
  }
}

void end_turn_permissions(lab_state::LabState& state, std::string_view turn_id) {
  for (auto& [id, approval] : state.approvals) {
    if (approval.kind != "mcp_call" && payload_text(approval, "turn") == turn_id) {
      put_payload_member(approval, "invalidated", true);
    }
  }
  for (auto& [id, question] : state.questions) {
    if (question.native && !question.closed_reason && question.native->binding.turn_id == turn_id) {
      question.closed_reason = std::string(engine_texts::turn_ended_question);
    }
  }
}

StoreResult<void> settle_pending_compaction(lab_state::LabState& state, std::string_view session_id,
                                            std::string_view approval_id, CompactionStatus status,
                                            std::string_view message) {
  const auto pending = state.pending_compactions.find(std::string(session_id));
  // Nothing pending, or a newer compaction of another approval: not ours.
  if (pending == state.pending_compactions.end() || pending->second.approval_id != approval_id) return {};
  KV_TRY(application::Approval * approval, store::approvals::find(state, approval_id, ErrorKind::CorruptStore));
  state.pending_compactions.erase(pending);
  KV_TRY_VOID(set_payload_member(*approval, "context_action_result", std::string(compaction_status_text(status))));
  return set_payload_member(*approval, "context_action_reason", std::string(message));
}

void record_resume_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                                   std::string_view code, bool remove) {
  const std::string session(session_id);
  if (remove) {
    state.session_startup_failures.erase(session);
  } else {
    lab_state::SessionStartupFailure failure{std::string(attempt_id), std::string(code), std::nullopt};
    const auto earlier = state.session_startup_failures.find(session);
    if (earlier != state.session_startup_failures.end() && earlier->second.attempt_id == attempt_id &&
        earlier->second.code == code) {
      failure.error = earlier->second.error;
    }
    state.session_startup_failures.insert_or_assign(session, std::move(failure));
  }
  const auto retry = state.session_resume_retries.find(session);
  if (retry != state.session_resume_retries.end() &&
      (retry->second.failed_attempt_id == attempt_id || retry->second.started_attempt_id == attempt_id)) {
    state.session_resume_retries.erase(retry);
  }
  state.worker_resumes.erase(session);
}

void record_resume_retry_started(lab_state::LabState& state, std::string_view session_id, std::string_view failed_attempt_id,
                                 std::string_view started_attempt_id, const std::optional<lab_state::WorkerAssignment>& worker) {
  const auto retry = state.session_resume_retries.find(std::string(session_id));
  if (retry != state.session_resume_retries.end() && retry->second.failed_attempt_id == failed_attempt_id) {
    retry->second.started_attempt_id = std::string(started_attempt_id);
    retry->second.worker = worker;
  }
  for (auto& [instance, restart] : state.restarts) {
    if (restart.session_id == session_id && restart.state == lab_state::RestartState::Restarting) {
      restart.new_attempt_id = std::string(started_attempt_id);
    }
  }
}

void schedule_executor_retry(lab_state::LabState& state, std::string_view key, std::string_view failed_turn, bool tools_ran,
                             std::uint64_t now_ms) {
  const auto found = state.executor_retries.find(std::string(key));
  if (found == state.executor_retries.end() || found->second.failed_turn != failed_turn) return;
  const unsigned attempts = unsigned{found->second.attempts} + found->second.native_attempts;
  const std::uint64_t delay_ms = attempts <= 1 ? 15'000 : attempts == 2 ? 30'000 : 60'000;
  store::executor_retry::schedule(state, key, failed_turn, saturating_add(now_ms, delay_ms), tools_ran);
}

void unpark_session(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id) {
  const auto parked = state.parked_sessions.find(std::string(session_id));
  if (parked != state.parked_sessions.end() && parked->second.attempt_id == attempt_id) {
    state.parked_sessions.erase(parked);
  }
}

void resolve_parked_run_stop(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                             std::string_view task_id, std::string_view run_id) {
  unpark_session(state, session_id, attempt_id);
  for (auto& [id, question] : state.questions) {
    if (question.task_id == task_id && question.run_id == run_id && open_question(question)) {
      question.closed_reason = std::string(engine_texts::parked_run_stopped);
    }
  }
}

}  // namespace changes

// ---- Commands ----

StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update) {
  return run_fresh(
      store, "restart-progress-",
      CommandRequest::write_with_restart_progress(std::nullopt, instance_id, restart_command_id, update.state),
      always([&](lab_state::LabState& state) { changes::record_restart_progress(state, instance_id, restart_command_id, update); }));
}

StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence) {
  return run_fresh(store, "restart-converged-", CommandRequest::write_with_text(std::nullopt, "restart-converged"),
                   always([&](lab_state::LabState& state) { changes::converge_after_restart(state, convergence); }));
}

StoreResult<std::string> pause_for_shutdown(CollaborationStore& store) {
  return run_fresh(store, "service-pause-", CommandRequest::write_with_text(std::nullopt, "shutdown"),
                   always([](lab_state::LabState& state) { changes::pause_for_shutdown(state); }));
}

StoreResult<std::string> reopen_mcp_calls(CollaborationStore& store, const std::vector<std::string>& approval_ids) {
  return run_fresh(store, "mcp-reopen-", store::request_text::single(std::nullopt, approval_ids),
                   [&](lab_state::LabState& state) { return changes::reopen_mcp_calls(state, approval_ids); });
}

Applied register_coordinator_session(CollaborationStore& store, std::string_view session_id,
                                     const std::optional<std::string>& launch_recovery_id) {
  return run(store, joined({session_id, "-retry-creation"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, session_id), [&](lab_state::LabState& state) {
               return changes::register_coordinator_session(state, session_id, launch_recovery_id);
             });
}

Applied start_without_coordinator(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                                  const std::vector<std::string>& executor_ids, lab_state::ControlMode mode) {
  return run(store, command_id, expected,
             CommandRequest::write_with_control_mode(expected, "without_coordinator", executor_ids, mode),
             [&](lab_state::LabState& state) { return changes::start_without_coordinator(state, executor_ids, mode); });
}

StoreResult<store::CommandOutcome<bool>> prune_idle_auto_instance(CollaborationStore& store,
                                                                  std::string_view resolution_id,
                                                                  std::string_view instance_id) {
  json::Value payload = json::Value::object();
  payload["prune_idle_auto_instance"] = std::string(instance_id);
  const store::Change<bool> change = [&](lab_state::LabState& state) -> StoreResult<bool> {
    return changes::prune_idle_auto_instance(state, instance_id);
  };
  KV_TRY(std::string request, CommandRequest::write_with_value(std::nullopt, payload));
  return store::execute_command<bool>(store, joined({resolution_id, "-", instance_id, "-prune"}), std::nullopt,
                                      std::move(request), change);
}

Applied answer_question(CollaborationStore& store, std::string_view command_id, const QuestionAnswerInput& input) {
  if (input.text.size() > kAnswerLimit || !vocab::text::check_text(input.text)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  return run(store, command_id, std::nullopt,
             CommandRequest::write_answer(std::nullopt, "answer", input.question_id, input.text, input.coordinator_id),
             [&](lab_state::LabState& state) { return changes::answer_question(state, command_id, input); });
}

Applied stop_scope(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit, std::vector<lab_state::ControlBinding> work) {
  json::Value payload = json::Value::array({"scoped_control", "stop", json::to_value(scope)});
  if (silent_exit) payload.push_back(*silent_exit);
  return run(store, command_id, expected, CommandRequest::write_with_value(expected, payload),
             always([&](lab_state::LabState& state) { changes::stop_scope(state, command_id, scope, silent_exit, std::move(work)); }));
}

Applied recover_session(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                        bool process_stopped, bool effects_checked, const RecoverySubject& subject) {
  if (!process_stopped || !effects_checked) return std::unexpected(ErrorKind::InvalidInput);
  return run(store, command_id, expected, CommandRequest::write_kind_id_two_flags(expected, "recover", subject.session_id, true, true),
             [&](lab_state::LabState& state) { return changes::recover_session(state, command_id, subject); });
}

Applied resolve_session_recovery(CollaborationStore& store, std::string_view decision_command_id,
                                 const lab_state::SessionRecoveryRequest& request) {
  return run(store, joined({decision_command_id, "-resolved"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, request), [&](lab_state::LabState& state) {
               return changes::resolve_session_recovery(state, decision_command_id, request);
             });
}

Applied record_native_question(CollaborationStore& store, const lab_state::Question& question) {
  return run(store, joined({question.id, "-observed"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, question),
             always([&](lab_state::LabState& state) { store::questions::put_question(state, question.id, question); }));
}

Applied answer_native_question(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                               const NativeAnswer& answer) {
  return run(store, command_id, std::nullopt,
             CommandRequest::write_native_answer(std::nullopt, "native-answer", question_id, answer.answer,
                                                 answer.coordinator_id),
             [&](lab_state::LabState& state) { return changes::answer_native_question(state, command_id, question_id, answer); });
}

namespace {
Applied run_native_delivery(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                            lab_state::NativeResponseDelivery delivery) {
  return run(store, command_id, std::nullopt, store::request_text::array(std::nullopt, question_id, json::word(delivery)),
             [&](lab_state::LabState& state) { return changes::set_native_answer_delivery(state, question_id, delivery); });
}
}  // namespace

StoreResult<std::string> begin_native_answer_delivery(CollaborationStore& store, std::string_view question_id) {
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("question-response-"));
  KV_TRY_VOID(run_native_delivery(store, command_id, question_id, lab_state::NativeResponseDelivery::Reconcile));
  return command_id;
}

Applied finish_native_answer_delivery(CollaborationStore& store, std::string_view response_command_id,
                                      std::string_view question_id, bool queued) {
  return run_native_delivery(store, joined({response_command_id, queued ? "-queued" : "-not-queued"}), question_id,
                             queued ? lab_state::NativeResponseDelivery::Queued : lab_state::NativeResponseDelivery::NotQueued);
}

Applied record_native_answer_write(CollaborationStore& store, std::string_view question_id,
                                   std::uint64_t write_number, bool written) {
  return run_native_delivery(store, joined({question_id, "-write-", std::to_string(write_number)}), question_id,
                             written ? lab_state::NativeResponseDelivery::Written : lab_state::NativeResponseDelivery::Reconcile);
}

Applied close_native_question(CollaborationStore& store, std::string_view question_id) {
  return run(store, joined({question_id, "-native-closed"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, question_id),
             [&](lab_state::LabState& state) { return changes::close_native_question(state, question_id); });
}

Applied invalidate_native_question(CollaborationStore& store, std::string_view question_id) {
  return run(store, joined({question_id, "-invalidated"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, question_id),
             [&](lab_state::LabState& state) { return changes::invalidate_native_question(state, question_id); });
}

Applied resolve_native_request_approval(CollaborationStore& store, std::string_view approval_id) {
  return run(store, joined({approval_id, "-resolved"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, approval_id),
             always([&](lab_state::LabState& state) { changes::resolve_native_request_approval(state, approval_id); }));
}

Applied record_permission_answer_write(CollaborationStore& store, std::string_view approval_id,
                                       std::string_view native_request, bool written) {
  return run(store, joined({approval_id, "-write-", native_request}), std::nullopt,
             store::request_text::array(std::nullopt, approval_id, written),
             [&](lab_state::LabState& state) { return changes::record_permission_answer_write(state, approval_id, written); });
}

Applied close_session_permissions(CollaborationStore& store, std::string_view session_id,
                                  std::string_view attempt_id, bool settle_mcp_calls) {
  return run(store, joined({session_id, "-", attempt_id, "-permissions-closed"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, session_id), always([&](lab_state::LabState& state) {
               changes::close_session_permissions(state, session_id, attempt_id, settle_mcp_calls);
             }));
}

Applied end_turn_permissions(CollaborationStore& store, std::string_view turn_id) {
  return run(store, joined({turn_id, "-permissions-ended"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, turn_id),
             always([&](lab_state::LabState& state) { changes::end_turn_permissions(state, turn_id); }));
}

Applied record_summary_result(CollaborationStore& store, std::string_view turn_id, summary::SummaryReport report,
                              bool input_unconfirmed, std::optional<std::uint64_t> returned_length,
                              const std::optional<std::string>& kept_summary) {
  return run(store, joined({turn_id, "-summary-result"}), std::nullopt,
             CommandRequest::write_turn_summary(std::nullopt, input_unconfirmed, returned_length, kept_summary),
             always([&](lab_state::LabState& state) { store::summary::put_report(state, turn_id, std::move(report)); }));
}

Applied settle_pending_compaction(CollaborationStore& store, std::string_view instance_id,
                                  std::string_view session_id, std::string_view approval_id,
                                  CompactionStatus status, std::string_view message) {
  const std::string_view status_text = compaction_status_text(status);
  return run(store, joined({approval_id, "-context-compaction-", status_text}), std::nullopt,
             store::request_text::array(std::nullopt, instance_id, status_text, message), [&](lab_state::LabState& state) {
               return changes::settle_pending_compaction(state, session_id, approval_id, status, message);
             });
}

StoreResult<std::string> mark_reground_pending(CollaborationStore& store, std::string_view session_id,
                                               std::string_view attempt_id, lab_state::ContextRegroundReason reason,
                                               const support::Clock& clock) {
  KV_TRY(const std::uint64_t now, clock_ms(clock));
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("reground-"));
  const lab_state::ContextRegroundPending pending{command_id, std::string(attempt_id), reason, now, std::nullopt};
  KV_TRY_VOID(run(store, command_id, std::nullopt, store::request_text::array(std::nullopt, session_id, pending),
                  always([&](lab_state::LabState& state) {
                    state.context_reground_pending.insert_or_assign(std::string(session_id), pending);
                  })));
  return command_id;
}

StoreResult<std::string> record_native_model_menu(CollaborationStore& store, std::string_view instance_id,
                                                  const lab_state::ObservedNativeModelMenu& menu) {
  return run_fresh(store, "native-model-menu-", store::request_text::array(std::nullopt, instance_id, menu),
                   always([&](lab_state::LabState& state) {
                     state.native_model_menus.insert_or_assign(std::string(instance_id), menu);
                   }));
}

Applied record_resume_startup_failure(CollaborationStore& store, std::string_view session_id,
                                      std::string_view attempt_id, ResumeFailureKind kind, std::string_view code,
                                      bool remove) {
  const std::string_view kind_text = kind == ResumeFailureKind::ResumeExited ? "resume-exited" : "resume-reopen";
  return run(store, joined({attempt_id, "-", kind_text, "-recorded"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, attempt_id, code), always([&](lab_state::LabState& state) {
               changes::record_resume_startup_failure(state, session_id, attempt_id, code, remove);
             }));
}

Applied schedule_resume_retry(CollaborationStore& store, std::string_view session_id, const ResumeRetryPlan& plan,
                              std::uint64_t now_ms) {
  if (plan.attempts < 1 || plan.attempts > 3) return std::unexpected(ErrorKind::InvalidInput);
  constexpr std::uint64_t delays_ms[] = {15'000, 30'000, 60'000};
  const lab_state::SessionResumeRetry retry{plan.instance_id,
                                 plan.worker,
                                 plan.failed_attempt_id,
                                 plan.attempts,
                                 saturating_add(now_ms, delays_ms[plan.attempts - 1]),
                                 std::nullopt,
                                 plan.summary_only};
  return run(store, joined({plan.failed_attempt_id, "-resume-retry"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, retry), always([&](lab_state::LabState& state) {
               state.session_resume_retries.insert_or_assign(std::string(session_id), retry);
             }));
}

Applied record_resume_retry_started(CollaborationStore& store, std::string_view session_id,
                                    std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                    const std::optional<lab_state::WorkerAssignment>& worker) {
  return run(store, joined({started_attempt_id, "-resume-retry-started"}), std::nullopt,
             CommandRequest::write_resume_retry_start(std::nullopt, session_id, failed_attempt_id, started_attempt_id,
                                                      worker),
             always([&](lab_state::LabState& state) {
               changes::record_resume_retry_started(state, session_id, failed_attempt_id, started_attempt_id, worker);
             }));
}

Applied schedule_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn,
                                bool tools_ran, const support::Clock& clock) {
  KV_TRY(const std::uint64_t now, clock_ms(clock));
  return run(store, joined({"executor-retry-", failed_turn, "-due"}), std::nullopt,
             store::request_text::array(std::nullopt, key, failed_turn), always([&](lab_state::LabState& state) {
               changes::schedule_executor_retry(state, key, failed_turn, tools_ran, now);
             }));
}

Applied end_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn) {
  return run(store, joined({"executor-retry-", failed_turn, "-end"}), std::nullopt,
             store::request_text::array(std::nullopt, key, failed_turn),
             always([&](lab_state::LabState& state) { store::executor_retry::end(state, key, failed_turn); }));
}

Applied unpark_session(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id) {
  return run(store, joined({attempt_id, "-unparked"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, attempt_id),
             always([&](lab_state::LabState& state) { changes::unpark_session(state, session_id, attempt_id); }));
}

Applied resolve_parked_run_stop(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                                std::string_view task_id, std::string_view run_id) {
  return run(store, joined({attempt_id, "-parked-stop-resolved"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, task_id, run_id), always([&](lab_state::LabState& state) {
               changes::resolve_parked_run_stop(state, session_id, attempt_id, task_id, run_id);
             }));
}

Applied fence_handoff(CollaborationStore& store, std::string_view handoff_command_id,
                      const handoff::HandoffConfirmation& confirmation) {
  return run(store, joined({handoff_command_id, "-fence"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, confirmation), always([&](lab_state::LabState& state) {
               state.pending_handoff = handoff::PendingHandoff{std::string(handoff_command_id), confirmation};
             }));
}

StoreResult<std::string> unfence_failed_handoff(CollaborationStore& store, std::string_view handoff_command_id) {
  return run_fresh(store, "handoff-unfence-", CommandRequest::write_with_text(std::nullopt, handoff_command_id),
                   always([](lab_state::LabState& state) { state.pending_handoff.reset(); }));
}

Applied unfence_after_close_failure(CollaborationStore& store, std::string_view handoff_command_id) {
  return run(store, joined({handoff_command_id, "-unfence"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, handoff_command_id),
             always([](lab_state::LabState& state) { state.pending_handoff.reset(); }));
}

}  // namespace korvelin::collab::commands
