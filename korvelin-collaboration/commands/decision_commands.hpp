#pragma once
// The commands that decisions and proposals issue through the command
// executor: the user's decisions on plan, task-mutation, MCP-call,
// scheduled-check, new-task-rule and rule-exception approvals with their
// follow-up records, denial reasons, permission answers, Fine-mode proofs and
// domain decisions, and the approvals and questions raised by Lab tools and
// scheduled checks. None passes an expected version.
//
// Decisions are guarded by their callers first (the replay check of the
// journal and the pending-handoff check); the changes here refuse what the
// document itself rules out.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-support/clock.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-domain/fine_rules.hpp"

namespace korvelin::collab::commands {

namespace decision_texts {
inline constexpr std::string_view no_coordinator_session = "没有已登记的主控会话，已保留当前上下文。";
inline constexpr std::string_view scheduled_check_due = "原任务当前运行的一次检查已到期：任务 ";
}  // namespace decision_texts

// How a scheduled check's approval ended.
struct ScheduledCheckEnd {
  std::string check_id;
  std::optional<std::string> message_id;
  bool cancelled = false;
  bool delivery_failed = false;
};

namespace changes {

// `expected_coordinator`: the instance the decision expects to coordinate
// (none: any); `now_ms` none when the clock reads before 1970.
StoreResult<void> decide_plan_approval(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve, store::ContextChoice context,
                                       const std::optional<std::string>& expected_coordinator,
                                       std::optional<std::uint64_t> now_ms);
StoreResult<void> mark_plan_decision_delivered(lab_state::LabState& state, std::string_view approval_id);
StoreResult<void> decide_task_mutation(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve);
StoreResult<void> decide_mcp_call(lab_state::LabState& state, std::string_view command_id, std::string_view approval_id,
                                  bool approve);
StoreResult<void> decide_scheduled_check(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view approval_id, bool approve);
StoreResult<void> decide_new_task_rule(lab_state::LabState& state, std::string_view command_id,
                                       std::string_view approval_id, bool approve);
StoreResult<void> decide_rule_exception(lab_state::LabState& state, std::string_view approval_id, json::Value result);
StoreResult<void> resolve_scheduled_check_approval(lab_state::LabState& state, std::string_view approval_id,
                                                   const ScheduledCheckEnd& end);
StoreResult<void> record_human_confirmation(lab_state::LabState& state, std::string_view decision_command_id,
                                            std::string_view approval_id, json::Value expectation,
                                            json::Value execution_preview);
StoreResult<void> decide_fine_domains(lab_state::LabState& state, std::string_view approval_id,
                                      const domain::GranularApprovalDomains& domains);
StoreResult<void> claim_mcp_call(lab_state::LabState& state, std::string_view approval_id,
                                 std::optional<std::uint64_t> now_ms);

}  // namespace changes

// ---- Decisions ----

// ["plan-approval", id, approve, context] under the caller's id. A
// compaction of an approved plan is recorded as pending on the
// coordinator's session, or as "unsupported" without one.
Applied decide_plan_approval(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve, store::ContextChoice context,
                             const std::optional<std::string>& expected_coordinator, const support::Clock& clock);
// "plan-approval-<decision>-delivered".
Applied mark_plan_decision_delivered(CollaborationStore& store, std::string_view decision_command_id,
                                     std::string_view approval_id, bool approved);
// CorruptStore when the payload's "human_decisions" is not a list.
Applied decide_task_mutation(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve);
// InvalidTransition for an approval already decided or invalidated.
Applied decide_mcp_call(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                        bool approve);
Applied decide_scheduled_check(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                               bool approve);
Applied decide_new_task_rule(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                             bool approve);
// Under the delivery record's "rule-decision-" id.
Applied decide_rule_exception(CollaborationStore& store, std::string_view delivery_command_id,
                              std::string_view approval_id, bool approve, const json::Value& result);
// "<approval>-resolved".
Applied resolve_scheduled_check_approval(CollaborationStore& store, std::string_view approval_id,
                                         const ScheduledCheckEnd& end);
// "<decision>-human-confirmation": [approval id, expectation] with the
// expectation written by its own record writer.
template <class Expectation>
Applied record_human_confirmation(CollaborationStore& store, std::string_view decision_command_id,
                                  std::string_view approval_id, const Expectation& expectation,
                                  const json::Value& execution_preview) {
  return store::execute_command<void>(
      store, std::string(decision_command_id) + "-human-confirmation", std::nullopt,
      [&] { return store::request_text::array(std::nullopt, approval_id, expectation); },
      [&](lab_state::LabState& state) {
        return changes::record_human_confirmation(state, decision_command_id, approval_id,
                                                  json::to_value(expectation), execution_preview);
      });
}
// "<decision>-approval-error-<kind name>": the kind's message as the
// approval's "last_error".
Applied record_decision_failure(CollaborationStore& store, std::string_view decision_command_id,
                                std::string_view approval_id, vocab::CollaborationErrorKind error);
// A denial's reason under a fresh "denial-reason-" id; `confirmation` is the
// operation's {"configuration"|"context"|"selection": ...} object.
StoreResult<std::string> record_denial_reason(CollaborationStore& store, std::string_view approval_id,
                                              std::string_view reason, std::string_view denial_command_id,
                                              const json::Value& confirmation);
// "<deny_reason_id>-queued".
Applied queue_denial_return(CollaborationStore& store, std::string_view deny_reason_id,
                            std::string_view approval_id);
// "<permission response>-queued" or "-not-queued".
Applied record_permission_response(CollaborationStore& store, std::string_view response_command_id,
                                   std::string_view approval_id, bool queued);
// "<approval>-fine-proof-domain".
Applied record_fine_rule_proof(CollaborationStore& store, std::string_view approval_id, const json::Value& proof);
// "<approval>-fine-domains-<command>"; InvalidTransition for an approval
// invalidated, resolved or decided, CoordinatorLocked during a handoff.
Applied decide_fine_domains(CollaborationStore& store, std::string_view command_id, std::string_view approval_id,
                            const domain::GranularApprovalDomains& domains);

// ---- Proposals of Lab tools and scheduled checks ----

// "<call>-approval": a "dispatch" approval under the call's id.
Applied propose_dispatch(CollaborationStore& store, std::string_view call_id, std::string_view task_id,
                         std::string_view instance_id, std::string_view summary, const json::Value& payload);
// "<call>-dispatch-version", or "-dispatch-version-<version>" at the
// evaluation's second point: `dispatch_versions` keyed by the call.
Applied record_dispatch_version(CollaborationStore& store, std::string_view call_id, std::uint64_t version,
                                bool numbered_id);
// "<call>-plan-proposal": a "plan" approval under the call's id.
Applied propose_plan(CollaborationStore& store, std::string_view call_id, const std::optional<std::string>& task_id,
                     std::string_view instance_id, std::string_view summary, const json::Value& payload);
// "<call>-question": the question is stored under the call's id.
Applied record_agent_question(CollaborationStore& store, std::string_view call_id, lab_state::Question question);
// "<approval>-request": an "mcp_call" approval.
Applied request_mcp_approval(CollaborationStore& store, std::string_view approval_id,
                             const std::optional<std::string>& task_id, std::string_view instance_id,
                             std::string_view summary, const json::Value& payload);
// "<approval>-claim": a replay means the call was claimed before and must
// not run again. InvalidTransition while paused or unless approved and not
// invalidated.
Applied claim_mcp_call(CollaborationStore& store, std::string_view approval_id, const support::Clock& clock);
// "<approval>-proposed": a "scheduled_check" approval whose summary is the
// fixed opening followed by `summary_rest` (the task, the run and the check).
Applied propose_scheduled_check(CollaborationStore& store, std::string_view approval_id,
                                const std::optional<std::string>& task_id, std::string_view instance_id,
                                std::string_view summary_rest, const json::Value& proposal);

}  // namespace korvelin::collab::commands
