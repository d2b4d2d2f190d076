#pragma once
// The commands that session recovery issues through the command executor: the
// user's recovery of a blocked coordinator session and its resolution.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// The user's recovery of a blocked coordinator session, with what the
// engine found before the command.
struct ResumeBlocker {
  std::string session_id;
  bool confirmable = false;
};
struct RecoverySubject {
  std::string session_id;
  std::string attempt_id;                // the session record's latest creation attempt
  std::vector<std::string> turns;        // the session's open turns
  std::optional<ResumeBlocker> blocker;  // what `session::exact_resume_blocker` found
  // The findings of the reported-budget usage totals; none when the budget
  // sets no limit and no totals were read.
  std::optional<std::vector<std::uint32_t>> budget_findings;
};

namespace changes {

StoreResult<void> recover_session(lab_state::LabState& state, std::string_view command_id,
                                  const RecoverySubject& subject);
StoreResult<void> resolve_session_recovery(lab_state::LabState& state, std::string_view decision_command_id,
                                           const lab_state::SessionRecoveryRequest& request);

}  // namespace changes

// Both confirmations must be given (InvalidInput). Refusals:
// InvalidTransition (no confirmable blocker of this session),
// AuthorizationRequired, BudgetExhausted, BudgetUsageUnknown,
// ReportedBudgetExhausted.
Applied recover_session(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                        bool process_stopped, bool effects_checked, const RecoverySubject& subject);
// "<decision>-resolved": moves the pending recovery into the results.
Applied resolve_session_recovery(CollaborationStore& store, std::string_view decision_command_id,
                                 const lab_state::SessionRecoveryRequest& request);

}  // namespace korvelin::collab::commands
