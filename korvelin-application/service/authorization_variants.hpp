#pragma once
// Task commands prepared with what the engine's governance supplies (an
// authorization checked against the revision's material inputs, an
// authorization under a dispatch selection, a task created under a dispatch
// rule, a revocation), the raise of a running run's turn limit, and the
// table of turns admitted to runs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/service/task_commands.hpp"
#include "korvelin-application/sqlite/customization.hpp"

namespace korvelin::application {

Result<CommandResult> authorize_with_material_inputs(ApplicationService& service, std::string_view caller_key,
                                                     const TaskCommandRequest& request,
                                                     std::optional<ExecutionSnapshot> snapshot,
                                                     std::optional<ExpectedMaterialInputs> material_inputs,
                                                     std::optional<domain::FineRuleGrant> fine_rule_grant);
Result<CommandResult> authorize_with_dispatch_selection(ApplicationService& service, std::string_view caller_key,
                                                        const TaskCommandRequest& request,
                                                        std::optional<ExecutionSnapshot> snapshot,
                                                        std::optional<domain::FineRuleGrant> fine_rule_grant,
                                                        DispatchApproval selection);
Result<CommandResult> create_with_dispatch_rule(ApplicationService& service, std::string_view caller_key,
                                                const TaskCommandRequest& request, DispatchRuleRef rule);
Result<CommandResult> revoke_authorization(ApplicationService& service, std::string_view caller_key,
                                           std::string command_id, std::string task_id, std::uint64_t expected_version,
                                           std::string authorization_id, std::string reason);

struct RunBudgetGrantRequest {
  std::string command_id;
  std::string task_id;
  std::string run_id;
  std::uint64_t expected_version = 0;
  std::uint32_t previous_limit = 0;
  std::uint32_t new_limit = 0;
  std::string reason;
  // The journal text: [task, run, expected version, previous limit, new
  // limit, reason, principal].
  std::string to_text(const domain::Principal& principal) const;
};

inline constexpr std::uint32_t max_turn_limit = 10000;

// Raises the run's turn limit from `previous_limit` (VersionConflict when a
// concurrent grant moved it) and advances the task's version.
Result<CommandResult> grant_run_budget(ApplicationService& service, std::string_view caller_key,
                                       const RunBudgetGrantRequest& request);

Result<void> record_turn_admission(ApplicationService& service, std::string_view task_id, std::string_view run_id,
                                   std::string_view turn_id, std::string_view conversation_store_id);
// Confirms the pending admission, or with `discard` removes it; a turn
// without admission succeeds unchanged.
Result<void> confirm_turn_admission(ApplicationService& service, const sqlite::PendingTurnAdmission& admission,
                                    bool discard);

}  // namespace korvelin::application
