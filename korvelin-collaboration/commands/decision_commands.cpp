#include "korvelin-collaboration/commands/decision_commands.hpp"

#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/store/denial_annotations.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::commands {

namespace {

using application::Approval;
using store::CommandRequest;
using store::payload_flag;
using store::payload_member;
using store::payload_text;
using store::set_payload_member;
namespace request_text = store::request_text;
using runner::always;
using runner::run;

std::string_view context_text(store::ContextChoice context) {
  return context == store::ContextChoice::CompactContext ? "compact_context" : "keep_context";
}

}  // namespace

namespace changes {

StoreResult<void> decide_plan_approval(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve, store::ContextChoice context,
                                       const std::optional<std::string>& expected_coordinator,
                                       std::optional<std::uint64_t> now_ms) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  approval->decision = approve;
  KV_TRY_VOID(set_payload_member(*approval, "response_delivery", "not_queued"));
  KV_TRY_VOID(set_payload_member(*approval, "context_action", std::string(context_text(context))));
  if (approve && context == store::ContextChoice::CompactContext) {
    const std::optional<lab_state::Coordinator>& coordinator = state.coordinator;
    const bool registered = coordinator && coordinator->session_id &&
                            (!expected_coordinator || coordinator->instance_id == *expected_coordinator);
    if (!registered) {
      KV_TRY_VOID(set_payload_member(*approval, "context_action_result", "unsupported"));
      KV_TRY_VOID(set_payload_member(*approval, "context_action_reason",
                                     std::string(decision_texts::no_coordinator_session)));
    } else {
      const std::string& session = *coordinator->session_id;
      state.pending_compactions.insert_or_assign(
          session, lab_state::PendingContextCompaction{std::string(approval_id), session, now_ms});
    }
  }
  if (!approve) KV_TRY_VOID(set_payload_member(*approval, "decision_command", std::string(command_id)));
  return {};
}

StoreResult<void> mark_plan_decision_delivered(lab_state::LabState& state, std::string_view approval_id) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  KV_TRY_VOID(set_payload_member(*approval, "response_delivery", "queued"));
  return set_payload_member(*approval, "resolved", true);
}

StoreResult<void> decide_task_mutation(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  const json::Value* existing = payload_member(*approval, "human_decisions");
  json::Value decisions = json::Value::array();
  if (existing != nullptr && !existing->is_null()) {
    if (!existing->is_array()) return std::unexpected(ErrorKind::CorruptStore);
    decisions = *existing;
  } else if (approval->decision) {
    // The decision taken before the list existed goes in first.
    const json::Value* earlier = payload_member(*approval, "decision_command");
    decisions.push_back(json::Value::object(
        {{"allow", *approval->decision}, {"command_id", earlier != nullptr ? *earlier : json::Value()}}));
  }
  decisions.push_back(json::Value::object({{"allow", approve}, {"command_id", std::string(command_id)}}));
  approval->decision = approve;
  KV_TRY_VOID(set_payload_member(*approval, "human_decisions", std::move(decisions)));
  KV_TRY_VOID(set_payload_member(*approval, "decision_command", std::string(command_id)));
  KV_TRY_VOID(set_payload_member(*approval, "response_delivery", "not_queued"));
  return set_payload_member(*approval, "effect_state", approve ? "unknown" : "not_applied");
}

StoreResult<void> decide_mcp_call(lab_state::LabState& state, std::string_view command_id, std::string_view approval_id,
                                  bool approve) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  if (approval->decision || payload_flag(*approval, "invalidated")) {
    return std::unexpected(ErrorKind::InvalidTransition);
  }
  approval->decision = approve;
  KV_TRY_VOID(set_payload_member(*approval, "mcp_lifecycle", 1));
  KV_TRY_VOID(set_payload_member(*approval, "mcp_state", approve ? "approved" : "denied"));
  KV_TRY_VOID(set_payload_member(*approval, "mcp_decision_command", std::string(command_id)));
  if (!approve) KV_TRY_VOID(set_payload_member(*approval, "decision_command", std::string(command_id)));
  return {};
}

StoreResult<void> decide_scheduled_check(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view approval_id, bool approve) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  approval->decision = approve;
  return set_payload_member(*approval, "decision_command", std::string(command_id));
}

StoreResult<void> decide_new_task_rule(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  approval->decision = approve;
  KV_TRY_VOID(set_payload_member(*approval, "decision_command", std::string(command_id)));
  return set_payload_member(*approval, "response_delivery", "not_queued");
}

StoreResult<void> decide_rule_exception(lab_state::LabState& state, std::string_view approval_id, json::Value result) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  KV_TRY_VOID(set_payload_member(*approval, "resolved", true));
  KV_TRY_VOID(set_payload_member(*approval, "response_delivery", "queued"));
  return set_payload_member(*approval, "result", std::move(result));
}

StoreResult<void> resolve_scheduled_check_approval(lab_state::LabState& state, std::string_view approval_id,
                                                   const ScheduledCheckEnd& end) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  const char* delivery = end.delivery_failed ? "delivery_failed"
                         : end.cancelled     ? "cancelled"
                         : end.message_id    ? "queued"
                                             : "not_queued";
  KV_TRY_VOID(set_payload_member(*approval, "resolved", true));
  return set_payload_member(*approval, "response_delivery", delivery);
}

StoreResult<void> record_human_confirmation(lab_state::LabState& state, std::string_view decision_command_id,
                                            std::string_view approval_id, json::Value expectation,
                                            json::Value execution_preview) {
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  const json::Value* existing = payload_member(*approval, "human_confirmations");
  json::Value confirmations = json::Value::array();
  if (existing != nullptr) {
    if (!existing->is_array()) return std::unexpected(ErrorKind::CorruptStore);
    confirmations = *existing;
  }
  confirmations.push_back(json::Value::object({{"command_id", std::string(decision_command_id)},
                                               {"expected_configuration", std::move(expectation)},
                                               {"execution_preview", std::move(execution_preview)}}));
  return set_payload_member(*approval, "human_confirmations", std::move(confirmations));
}

StoreResult<void> decide_fine_domains(lab_state::LabState& state, std::string_view approval_id,
                                      const domain::GranularApprovalDomains& domains) {
  if (state.pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  if (approval->decision || payload_flag(*approval, "invalidated") || payload_flag(*approval, "resolved")) {
    return std::unexpected(ErrorKind::InvalidTransition);
  }
  return set_payload_member(*approval, "fine_domains", json::to_value(domains));
}

StoreResult<void> claim_mcp_call(lab_state::LabState& state, std::string_view approval_id,
                                 std::optional<std::uint64_t> now_ms) {
  if (state.control == lab_state::ControlState::Paused) return std::unexpected(ErrorKind::InvalidTransition);
  KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
  if (approval->decision != true || payload_text(*approval, "mcp_state") != "approved" ||
      payload_flag(*approval, "invalidated")) {
    return std::unexpected(ErrorKind::InvalidTransition);
  }
  KV_TRY_VOID(set_payload_member(*approval, "mcp_state", "claimed"));
  return set_payload_member(*approval, "mcp_claimed_at_ms", now_ms ? json::Value(*now_ms) : json::Value());
}

}  // namespace changes

Applied decide_plan_approval(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve, store::ContextChoice context,
                             const std::optional<std::string>& expected_coordinator, const support::Clock& clock) {
  const std::optional<std::uint64_t> now = clock.now_ms_opt();
  return run(store, std::string(command_id),
             CommandRequest::write_plan_approval(std::nullopt, "plan-approval", approval_id, approve, context),
             [&](lab_state::LabState& state) {
               return changes::decide_plan_approval(state, command_id, approval_id, approve, context,
                                                    expected_coordinator, now);
             });
}

Applied mark_plan_decision_delivered(CollaborationStore& store, std::string_view decision_command_id,
                                     std::string_view approval_id, bool approved) {
  return run(store, "plan-approval-" + std::string(decision_command_id) + "-delivered",
             store::request_text::array(std::nullopt, approval_id, approved),
             [&](lab_state::LabState& state) { return changes::mark_plan_decision_delivered(state, approval_id); });
}

Applied decide_task_mutation(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve) {
  return run(store, std::string(command_id),
             CommandRequest::write_kind_id_flag(std::nullopt, "task-mutation-approval", approval_id, approve),
             [&](lab_state::LabState& state) {
               return changes::decide_task_mutation(state, command_id, approval_id, approve);
             });
}

Applied decide_mcp_call(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                        bool approve) {
  return run(
      store, std::string(command_id), CommandRequest::write_kind_id_flag(std::nullopt, "approve", approval_id, approve),
      [&](lab_state::LabState& state) { return changes::decide_mcp_call(state, command_id, approval_id, approve); });
}

Applied decide_scheduled_check(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                               bool approve) {
  return run(store, std::string(command_id),
             CommandRequest::write_kind_id_flag(std::nullopt, "approve", approval_id, approve),
             [&](lab_state::LabState& state) {
               return changes::decide_scheduled_check(state, command_id, approval_id, approve);
             });
}

Applied decide_new_task_rule(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve) {
  return run(store, std::string(command_id),
             CommandRequest::write_kind_id_flag(std::nullopt, "approve", approval_id, approve),
             [&](lab_state::LabState& state) {
               return changes::decide_new_task_rule(state, command_id, approval_id, approve);
             });
}

Applied decide_rule_exception(CollaborationStore& store, std::string_view delivery_command_id,
                              std::string_view approval_id, bool approve, const json::Value& result) {
  return run(store, std::string(delivery_command_id), CommandRequest::write_decision_with_result(std::nullopt, approval_id, approve, result),
             [&](lab_state::LabState& state) { return changes::decide_rule_exception(state, approval_id, result); });
}

Applied resolve_scheduled_check_approval(CollaborationStore& store, std::string_view approval_id,
                                         const ScheduledCheckEnd& end) {
  json::Value payload = json::Value::object(
      {{"check_id", end.check_id},
       {"message_id", end.message_id ? json::Value(*end.message_id) : json::Value()},
       {"cancelled", end.cancelled}});
  if (end.delivery_failed) payload["delivery_failed"] = true;
  return run(
      store, std::string(approval_id) + "-resolved", CommandRequest::write_with_value(std::nullopt, payload),
      [&](lab_state::LabState& state) { return changes::resolve_scheduled_check_approval(state, approval_id, end); });
}

Applied record_decision_failure(CollaborationStore& store, std::string_view decision_command_id,
                                std::string_view approval_id, vocab::CollaborationErrorKind error) {
  const std::string message(error.message());
  return run(store, std::string(decision_command_id) + "-approval-error-" + std::string(error.name()),
             store::request_text::array(std::nullopt, approval_id, message),
             [&](lab_state::LabState& state) -> StoreResult<void> {
               KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
               return set_payload_member(*approval, "last_error", message);
             });
}

StoreResult<std::string> record_denial_reason(CollaborationStore& store, std::string_view approval_id,
                                              std::string_view reason, std::string_view denial_command_id,
                                              const json::Value& confirmation) {
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("denial-reason-"));
  const json::Value payload = json::Value::object({{"operation", "deny_with_reason"},
                                                   {"approval_id", std::string(approval_id)},
                                                   {"reason", std::string(reason)},
                                                   {"confirmation", confirmation}});
  KV_TRY(std::string request, CommandRequest::write_with_value(std::nullopt, payload));
  KV_TRY_VOID(store::record_denial_reason(store, command_id, std::nullopt, std::move(request),
                                                    std::string(approval_id), std::string(reason),
                                                    std::string(denial_command_id), command_id));
  return command_id;
}

Applied queue_denial_return(CollaborationStore& store, std::string_view deny_reason_id,
                            std::string_view approval_id) {
  KV_TRY(std::string request, CommandRequest::write_with_text(std::nullopt, approval_id));
  return store::record_denial_returns_queued(store, std::string(deny_reason_id) + "-queued", std::nullopt,
                                                       std::move(request), std::string(approval_id));
}

Applied record_permission_response(CollaborationStore& store, std::string_view response_command_id,
                                   std::string_view approval_id, bool queued) {
  const auto delivery = queued ? store::approvals::ResponseDelivery::Queued : store::approvals::ResponseDelivery::NotQueued;
  return run(store, std::string(response_command_id) + (queued ? "-queued" : "-not-queued"),
             CommandRequest::write_with_text(std::nullopt, approval_id), [&](lab_state::LabState& state) {
               return store::approvals::set_response_delivery(state, approval_id, delivery);
             });
}

Applied record_fine_rule_proof(CollaborationStore& store, std::string_view approval_id, const json::Value& proof) {
  return run(store, std::string(approval_id) + "-fine-proof-domain",
             CommandRequest::write_with_text(std::nullopt, approval_id),
             [&](lab_state::LabState& state) -> StoreResult<void> {
               KV_TRY(Approval * approval, store::approvals::find(state, approval_id));
               return set_payload_member(*approval, "fine_rule", proof);
             });
}

Applied decide_fine_domains(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                            const domain::GranularApprovalDomains& domains) {
  return run(store, std::string(approval_id) + "-fine-domains-" + std::string(command_id),
             store::request_text::array(std::nullopt, approval_id, domains),
             [&](lab_state::LabState& state) { return changes::decide_fine_domains(state, approval_id, domains); });
}

Applied propose_dispatch(CollaborationStore& store, std::string_view call_id, std::string_view task_id,
                         std::string_view instance_id, std::string_view summary, const json::Value& payload) {
  return run(store, std::string(call_id) + "-approval", CommandRequest::write_with_value(std::nullopt, payload),
             always([&](lab_state::LabState& state) {
               store::approvals::propose_dispatch(state, std::string(call_id), std::string(task_id),
                                                  std::string(instance_id), std::string(summary), payload);
             }));
}

Applied record_dispatch_version(CollaborationStore& store, std::string_view call_id, std::uint64_t version,
                                bool numbered_id) {
  std::string command_id = std::string(call_id) + "-dispatch-version";
  if (numbered_id) command_id += "-" + std::to_string(version);
  return run(store, command_id, store::request_text::array(std::nullopt, call_id, version),
             always([&](lab_state::LabState& state) { store::dispatch::record_version(state, call_id, version); }));
}

Applied propose_plan(CollaborationStore& store, std::string_view call_id, const std::optional<std::string>& task_id,
                     std::string_view instance_id, std::string_view summary, const json::Value& payload) {
  return run(store, std::string(call_id) + "-plan-proposal", CommandRequest::write_with_value(std::nullopt, payload),
             always([&](lab_state::LabState& state) {
               store::approvals::propose(state, std::string(call_id), task_id, std::string(instance_id), "plan",
                                         std::string(summary), payload);
             }));
}

Applied record_agent_question(CollaborationStore& store, std::string_view call_id, lab_state::Question question) {
  question.id = std::string(call_id);
  return run(store, question.id + "-question", CommandRequest::write_with_record(std::nullopt, question),
             always([&](lab_state::LabState& state) { store::questions::put_question(state, question.id, question); }));
}

Applied request_mcp_approval(CollaborationStore& store, std::string_view approval_id,
                             const std::optional<std::string>& task_id, std::string_view instance_id,
                             std::string_view summary, const json::Value& payload) {
  return run(store, std::string(approval_id) + "-request", CommandRequest::write_with_value(std::nullopt, payload),
             always([&](lab_state::LabState& state) {
               store::approvals::propose(state, std::string(approval_id), task_id, std::string(instance_id),
                                         "mcp_call", std::string(summary), payload);
             }));
}

Applied claim_mcp_call(CollaborationStore& store, std::string_view approval_id, const support::Clock& clock) {
  const std::optional<std::uint64_t> now = clock.now_ms_opt();
  return run(store, std::string(approval_id) + "-claim",
             CommandRequest::write_kind_and_id(std::nullopt, "mcp_claim", approval_id),
             [&](lab_state::LabState& state) { return changes::claim_mcp_call(state, approval_id, now); });
}

Applied propose_scheduled_check(CollaborationStore& store, std::string_view approval_id,
                                const std::optional<std::string>& task_id, std::string_view instance_id,
                                std::string_view summary_rest, const json::Value& proposal) {
  const std::string summary = std::string(decision_texts::scheduled_check_due) + std::string(summary_rest);
  return run(store, std::string(approval_id) + "-proposed", CommandRequest::write_with_value(std::nullopt, proposal),
             always([&](lab_state::LabState& state) {
               store::approvals::propose(state, std::string(approval_id), task_id, std::string(instance_id),
                                         "scheduled_check", summary, proposal);
             }));
}

}  // namespace korvelin::collab::commands
