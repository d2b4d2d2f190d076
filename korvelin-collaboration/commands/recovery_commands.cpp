#include "korvelin-collaboration/commands/recovery_commands.hpp"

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

namespace {

using store::CommandRequest;
using store::payload_text;
using store::put_payload_member;
using runner::run;

}  // namespace

namespace changes {

StoreResult<void> recover_session(lab_state::LabState& state, std::string_view command_id,
                                  const RecoverySubject& subject) {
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

}  // namespace changes

Applied recover_session(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                        bool process_stopped, bool effects_checked, const RecoverySubject& subject) {
  if (!process_stopped || !effects_checked) return std::unexpected(ErrorKind::InvalidInput);
  return run(store, command_id, expected,
             CommandRequest::write_kind_id_two_flags(expected, "recover", subject.session_id, true, true),
             [&](lab_state::LabState& state) { return changes::recover_session(state, command_id, subject); });
}

Applied resolve_session_recovery(CollaborationStore& store, std::string_view decision_command_id,
                                 const lab_state::SessionRecoveryRequest& request) {
  return run(store, joined({decision_command_id, "-resolved"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, request), [&](lab_state::LabState& state) {
               return changes::resolve_session_recovery(state, decision_command_id, request);
             });
}

}  // namespace korvelin::collab::commands
