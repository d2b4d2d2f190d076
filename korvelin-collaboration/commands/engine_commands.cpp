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
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::answered_by;
using detail::open_question;
using detail::question_of;

namespace {

using store::CommandRequest;
using store::payload_text;
using store::put_payload_member;
using store::set_payload_member;
using runner::always;
using runner::run;
using runner::run_fresh;
constexpr std::size_t kAnswerLimit = 16384;
constexpr std::size_t kMaxExecutors = 16;

std::string_view compaction_status_text(CompactionStatus status) {
  return status == CompactionStatus::Compacted ? "compacted" : "failed";
}

library::McpCallScope mcp_scope_of(const lab_state::WireScope& scope) {
  if (std::holds_alternative<lab_state::wire_scope::Project>(scope)) return library::mcp_scope::All{};
  if (std::holds_alternative<lab_state::wire_scope::Coordinator>(scope)) return library::mcp_scope::Conversation{};
  const auto& run = std::get<lab_state::wire_scope::Run>(scope);
  return library::mcp_scope::Run{run.task_id, run.run_id};
}

}  // namespace

namespace changes {

void pause_for_shutdown(lab_state::LabState& state) {
  state.control = lab_state::ControlState::Paused;
  state.paused_for_shutdown = true;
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

StoreResult<void> answer_question(lab_state::LabState& state, std::string_view command_id,
                                  const QuestionAnswerInput& input) {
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

void stop_scope(lab_state::LabState& state, std::string_view command_id, const lab_state::WireScope& scope,
                std::optional<bool> silent_exit, std::vector<lab_state::ControlBinding> work) {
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

void resolve_native_request_approval(lab_state::LabState& state, std::string_view approval_id) {
  const auto found = state.approvals.find(std::string(approval_id));
  if (found != state.approvals.end()) put_payload_member(found->second, "resolved", true);
}

StoreResult<void> record_permission_answer_write(lab_state::LabState& state, std::string_view approval_id,
                                                 bool written) {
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

}  // namespace changes

StoreResult<std::string> pause_for_shutdown(CollaborationStore& store) {
  return run_fresh(store, "service-pause-", CommandRequest::write_with_text(std::nullopt, "shutdown"),
                   always([](lab_state::LabState& state) { changes::pause_for_shutdown(state); }));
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
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                   std::vector<lab_state::ControlBinding> work) {
  json::Value payload = json::Value::array({"scoped_control", "stop", json::to_value(scope)});
  if (silent_exit) payload.push_back(*silent_exit);
  return run(store, command_id, expected, CommandRequest::write_with_value(expected, payload),
             always([&](lab_state::LabState& state) {
               changes::stop_scope(state, command_id, scope, silent_exit, std::move(work));
             }));
}

Applied resolve_native_request_approval(CollaborationStore& store, std::string_view approval_id) {
  return run(store, joined({approval_id, "-resolved"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, approval_id),
             always([&](lab_state::LabState& state) { changes::resolve_native_request_approval(state, approval_id); }));
}

Applied record_permission_answer_write(CollaborationStore& store, std::string_view approval_id,
                                       std::string_view native_request, bool written) {
  return run(store, joined({approval_id, "-write-", native_request}), std::nullopt,
             store::request_text::array(std::nullopt, approval_id, written), [&](lab_state::LabState& state) {
               return changes::record_permission_answer_write(state, approval_id, written);
             });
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

Applied settle_pending_compaction(CollaborationStore& store, std::string_view instance_id,
                                  std::string_view session_id, std::string_view approval_id,
                                  CompactionStatus status, std::string_view message) {
  const std::string_view status_text = compaction_status_text(status);
  return run(store, joined({approval_id, "-context-compaction-", status_text}), std::nullopt,
             store::request_text::array(std::nullopt, instance_id, status_text, message),
             [&](lab_state::LabState& state) {
               return changes::settle_pending_compaction(state, session_id, approval_id, status, message);
             });
}

StoreResult<std::string> record_native_model_menu(CollaborationStore& store, std::string_view instance_id,
                                                  const lab_state::ObservedNativeModelMenu& menu) {
  return run_fresh(store, "native-model-menu-", store::request_text::array(std::nullopt, instance_id, menu),
                   always([&](lab_state::LabState& state) {
                     state.native_model_menus.insert_or_assign(std::string(instance_id), menu);
                   }));
}

}  // namespace korvelin::collab::commands
