#include "korvelin-collaboration/commands/engine_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-support/utf8.hpp"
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

// The count and the repeats of a team; existence is checked apart, since a
// selection checks it first and running without a coordinator last.
StoreResult<void> check_team_size(const std::vector<std::string>& executor_ids) {
  if (executor_ids.size() > kMaxExecutors) return std::unexpected(ErrorKind::InvalidInput);
  const std::set<std::string> distinct(executor_ids.begin(), executor_ids.end());
  if (distinct.size() != executor_ids.size()) return std::unexpected(ErrorKind::InvalidInput);
  return {};
}

StoreResult<void> check_instances(const lab_state::LabState& state, const std::vector<std::string>& ids) {
  for (const std::string& id : ids) {
    if (!state.instances.contains(id)) return std::unexpected(ErrorKind::NotFound);
  }
  return {};
}

constexpr std::string_view control_action_words[] = {"stop", "pause", "resume"};

// The version a marking command gives the document, which never wraps.
std::uint64_t next_version(const lab_state::LabState& state) {
  return detail::saturating_add(state.version, 1);
}

json::Value optional_text(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// The approval payload of a native permission request: a free JSON value,
// so its members are written in ascending byte order of their names.
json::Value permission_payload(const PermissionRequest& request) {
  const bool fine = request.fine_rule && !request.fine_rule->is_null();
  return json::Value::object({
      {"session", request.session_id},
      {"request_id", request.request_id},
      {"turn", request.turn_id},
      {"run", optional_text(request.run_id)},
      {"revision", request.revision ? json::Value(*request.revision) : json::Value()},
      {"allow_available", request.allow_available},
      {"high_risk", request.high_risk},
      {"risk_warnings", request.risk_warnings},
      {"automatic", request.automatic},
      {"lab_bridge_auto", request.lab_bridge_auto},
      {"auto_denied_invalid_args", request.auto_denied_invalid_args},
      {"auto_deny_reason", request.auto_deny_reason},
      {"tool_item_id", optional_text(request.tool_item_id)},
      {"fine_auto_pending", fine},
      {"fine_rule", fine ? *request.fine_rule : json::Value()},
  });
}

// {"name":[target,...],...}: the deferred restarts as the runtime settings
// command stores them, names in ascending byte order. Found by the request
// writer through its argument's namespace.
struct DeferredRestartsText {
  const DeferredRestarts& deferred;
};

bool append(std::string& out, const DeferredRestartsText& text) {
  out += '{';
  bool first = true;
  for (const auto& [name, targets] : text.deferred) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, name);
    out += ":[";
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (i > 0) out += ',';
      if (!store::request_text::append(out, targets[i])) return false;
    }
    out += ']';
  }
  out += '}';
  return true;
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
  KV_TRY_VOID(check_team_size(executor_ids));
  KV_TRY_VOID(check_instances(state, executor_ids));
  state.coordinator.reset();
  state.executor_ids = executor_ids;
  state.mode = mode;
  grant_blank_authorization(state.authorization);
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
  if (std::holds_alternative<lab_state::wire_scope::Coordinator>(scope)) block_restarts_on_stop(state);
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

void apply_control(lab_state::LabState& state, ControlAction action, const std::optional<std::string>& detach_session,
                   std::string_view command_id, std::vector<lab_state::ControlBinding> bindings) {
  if (detach_session && state.coordinator && state.coordinator->session_id == *detach_session) {
    state.coordinator->session_id.reset();
  }
  state.control = action == ControlAction::Pause ? lab_state::ControlState::Paused : lab_state::ControlState::Active;
  state.paused_for_shutdown = false;
  if (action != ControlAction::Stop) return;
  block_restarts_on_stop(state);
  state.scoped_controls.insert_or_assign(std::string(command_id), std::move(bindings));
  for (auto& [id, approval] : state.approvals) {
    library::invalidate_mcp_call(approval, control_texts::conversation_stopped, false);
  }
}

void block_restarts_on_stop(lab_state::LabState& state) {
  for (auto& [instance, restart] : state.restarts) {
    if (restart.state == lab_state::RestartState::Scheduled) {
      restart.state = lab_state::RestartState::Blocked;
      restart.reason = std::string(control_texts::scheduled_restart_blocked);
    } else if (restart.state == lab_state::RestartState::Restarting && !restart.new_attempt_id) {
      restart.state = lab_state::RestartState::Blocked;
      restart.reason = std::string(control_texts::running_restart_blocked);
    }
  }
}

void record_permission_request(lab_state::LabState& state, const PermissionRequest& request) {
  store::approvals::propose(state, request.key(), request.task_id, request.instance_id, request.tool_name,
                            request.summary, permission_payload(request));
}

StoreResult<void> check_coordinator_selection(const lab_state::LabState& state, const CoordinatorSelection& selection) {
  if (!state.instances.contains(selection.instance_id)) return std::unexpected(ErrorKind::NotFound);
  KV_TRY_VOID(check_instances(state, selection.executor_ids));
  return check_team_size(selection.executor_ids);
}

StoreResult<void> select_coordinator(lab_state::LabState& state, const CoordinatorSelection& selection) {
  KV_TRY_VOID(check_coordinator_selection(state, selection));
  state.coordinator = lab_state::Coordinator{selection.instance_id, selection.kept_session};
  state.executor_ids = selection.executor_ids;
  state.mode = selection.mode;
  grant_blank_authorization(state.authorization);
  return {};
}

void grant_blank_authorization(lab_state::ModelAuthorization& authorization) {
  const bool untouched = !authorization.configured && !authorization.native_config && !authorization.model_calls &&
                         authorization.max_turns == 0 && authorization.used_turns == 0;
  if (untouched) {
    authorization.native_config = true;
    authorization.model_calls = true;
  }
  authorization.configured = true;
}

void mark_restart(lab_state::LabState& state, std::string_view instance_id,
                  const std::vector<lab_state::RestartTarget>& targets, const std::set<std::string>& names,
                  std::optional<std::uint64_t> applied_version) {
  if (targets.empty()) return;
  const std::string instance(instance_id);
  auto [entry, created] = state.restart_markers.try_emplace(instance);
  lab_state::RestartMarker& marker = entry->second;
  if (created) marker.instance_id = instance;
  marker.revision = next_version(state);
  marker.categories.insert(names.begin(), names.end());
  if (applied_version) {
    marker.native_config = true;
    marker.applied_version = applied_version;
  } else {
    marker.instance_change = true;
  }
  for (const lab_state::RestartTarget& target : targets) {
    if (std::ranges::find(marker.targets, target) == marker.targets.end()) marker.targets.push_back(target);
  }
}

void record_runtime_settings_restarts(lab_state::LabState& state, std::string_view instance_id,
                                      const std::set<std::string>& applied, const DeferredRestarts& deferred) {
  const auto marker = state.restart_markers.find(std::string(instance_id));
  if (!applied.empty() && marker != state.restart_markers.end() && !marker->second.native_config) {
    std::erase_if(marker->second.categories, [&](const std::string& name) { return applied.contains(name); });
    if (marker->second.categories.empty()) state.restart_markers.erase(marker);
  }
  for (const auto& [name, targets] : deferred) mark_restart(state, instance_id, targets, {name});
}

void clear_recycled_restart(lab_state::LabState& state, std::string_view instance_id, std::string_view session_id) {
  const auto marker = state.restart_markers.find(std::string(instance_id));
  if (marker == state.restart_markers.end() || marker->second.native_config) return;
  std::erase_if(marker->second.targets,
                [&](const lab_state::RestartTarget& target) { return target.session_id == session_id; });
  if (marker->second.targets.empty()) state.restart_markers.erase(marker);
}

void forget_worker_resume(lab_state::LabState& state, std::string_view session_id) {
  state.worker_resumes.erase(std::string(session_id));
}

void store_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                           std::string_view code, std::optional<lab_state::TurnError> error) {
  state.session_startup_failures.insert_or_assign(
      std::string(session_id),
      lab_state::SessionStartupFailure{std::string(attempt_id), std::string(code), std::move(error)});
}

void clear_startup_failure(lab_state::LabState& state, std::string_view session_id) {
  state.session_startup_failures.erase(std::string(session_id));
}

}  // namespace changes

StoreResult<std::string> pause_for_shutdown(CollaborationStore& store) {
  return run_fresh(store, "service-pause-", CommandRequest::write_with_text(std::nullopt, "shutdown"),
                   always([](lab_state::LabState& state) { changes::pause_for_shutdown(state); }));
}

Applied register_coordinator_session(CollaborationStore& store, std::string_view session_id,
                                     const std::optional<std::string>& launch_recovery_id) {
  return run(store, joined({session_id, "-bind"}), std::nullopt,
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
  // An answer is free text: line breaks and tabs belong in it; only an
  // answer that says nothing, or one over the limit, is refused.
  if (input.text.size() > kAnswerLimit || support::utf8::is_blank(input.text)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  return run(store, command_id, std::nullopt,
             CommandRequest::write_answer(std::nullopt, "answer", input.question_id, input.text, input.coordinator_id),
             [&](lab_state::LabState& state) { return changes::answer_question(state, command_id, input); });
}

StoreResult<std::string> stop_scope_request(ExpectedVersion expected, const lab_state::WireScope& scope,
                                            std::optional<bool> notify) {
  // The scope is a declared record: its members keep their declared order
  // ("kind", "task_id", "run_id"), not the byte order of a free JSON value.
  if (notify) return store::request_text::array(expected, "scoped_control", "stop", scope, *notify);
  return store::request_text::array(expected, "scoped_control", "stop", scope);
}

Applied stop_scope(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                   std::vector<lab_state::ControlBinding> work) {
  return run(store, command_id, expected, stop_scope_request(expected, scope, silent_exit),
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

std::optional<ControlAction> parse_control_action(std::string_view text) {
  for (std::size_t i = 0; i < std::size(control_action_words); ++i) {
    if (control_action_words[i] == text) return static_cast<ControlAction>(i);
  }
  return std::nullopt;
}

std::string_view control_action_text(ControlAction action) { return control_action_words[std::to_underlying(action)]; }

Applied send_message(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                     std::string_view text) {
  return run(store, command_id, expected, CommandRequest::write_kind_and_id(expected, "send", text),
             always([](lab_state::LabState&) {}));
}

Applied control_conversation(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                             ControlAction action, std::vector<lab_state::ControlBinding> bindings,
                             const std::optional<std::string>& detach_session) {
  return run(store, command_id, expected, CommandRequest::write_kind_and_id(expected, "control", control_action_text(action)),
             always([&](lab_state::LabState& state) {
               changes::apply_control(state, action, detach_session, command_id, std::move(bindings));
             }));
}

Applied record_permission_request(CollaborationStore& store, const PermissionRequest& request) {
  return run(store, joined({request.key(), "-observed"}),
             store::request_text::array(std::nullopt, request.tool_name, request.summary),
             always([&](lab_state::LabState& state) { changes::record_permission_request(state, request); }));
}

Applied select_coordinator(CollaborationStore& store, std::string_view command_id, const store::CommandVersions& versions,
                           const CoordinatorSelection& selection, const store::InTransaction& notice) {
  return store::execute_command<void>(
      store, command_id, versions,
      [&](ExpectedVersion stored) {
        return CommandRequest::write_with_control_mode(stored, selection.instance_id, selection.executor_ids,
                                                       selection.mode);
      },
      [&](lab_state::LabState& state) { return changes::select_coordinator(state, selection); }, notice);
}

Applied record_runtime_settings(CollaborationStore& store, std::string_view triggering_id, std::string_view instance_id,
                                const std::set<std::string>& applied, const DeferredRestarts& deferred) {
  const std::vector<std::string> applied_names(applied.begin(), applied.end());
  return run(store, joined({triggering_id, "-runtime-settings"}),
             store::request_text::array(std::nullopt, instance_id, applied_names, DeferredRestartsText{deferred}),
             always([&](lab_state::LabState& state) {
               changes::record_runtime_settings_restarts(state, instance_id, applied, deferred);
             }));
}

StoreResult<std::string> clear_recycled_restart(CollaborationStore& store, std::string_view instance_id,
                                                std::string_view session_id) {
  return run_fresh(store, "clear-recycled-restart-", store::request_text::array(std::nullopt, instance_id, session_id),
                   always([&](lab_state::LabState& state) {
                     changes::clear_recycled_restart(state, instance_id, session_id);
                   }));
}

StoreResult<std::string> mark_live_setting_restart(CollaborationStore& store, std::string_view instance_id,
                                                   const lab_state::RestartTarget& target,
                                                   const std::vector<std::string>& names) {
  return run_fresh(store, "live-setting-rejected-", store::request_text::array(std::nullopt, target.session_id, names),
                   always([&](lab_state::LabState& state) {
                     changes::mark_restart(state, instance_id, {target}, {names.begin(), names.end()});
                   }));
}

Applied forget_worker_resume(CollaborationStore& store, std::string_view latest_attempt_id,
                             std::string_view session_id) {
  return run(store, joined({latest_attempt_id, "-recovery-started"}),
             CommandRequest::write_with_text(std::nullopt, session_id),
             always([&](lab_state::LabState& state) { changes::forget_worker_resume(state, session_id); }));
}

Applied store_startup_failure(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                              std::string_view code, const std::optional<lab_state::TurnError>& error) {
  return run(store, joined({attempt_id, "-startup-failure"}),
             store::request_text::array(std::nullopt, session_id, attempt_id, code),
             always([&](lab_state::LabState& state) {
               changes::store_startup_failure(state, session_id, attempt_id, code, error);
             }));
}

Applied clear_startup_failure(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id) {
  return run(store, joined({attempt_id, "-startup-restored"}), CommandRequest::write_with_text(std::nullopt, session_id),
             always([&](lab_state::LabState& state) { changes::clear_startup_failure(state, session_id); }));
}

StoreResult<std::string> pause_for_problem(CollaborationStore& store, std::string_view text) {
  return run_fresh(store, "problem-", CommandRequest::write_with_text(std::nullopt, text),
                   always([](lab_state::LabState& state) { state.control = lab_state::ControlState::Paused; }));
}

}  // namespace korvelin::collab::commands
