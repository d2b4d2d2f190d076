#pragma once
// Task command execution: one task command for an acting principal in one
// immediate transaction, idempotent under its command id, with the
// governance records that travel with it, the inbox of recorded facts and
// the outbox messages that carry the command to agent sessions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/command_result.hpp"
#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/execution_snapshot.hpp"
#include "korvelin-application/materials.hpp"
#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-domain/fine_rules.hpp"

namespace korvelin::application {

using sqlite::TaskCommandRequest;

// The caller's view of a revision's material inputs; the command fails with
// VersionConflict when the store's no longer matches.
struct ExpectedMaterialInputs {
  std::string version;  // decimal text, "0" before any selection
  std::vector<MaterialRef> refs;
  std::uint32_t revision = 0;
};

// What may travel with a command; each is optional.
struct TaskCommandCompanions {
  // The run configuration confirmed for an Authorize of a plan-made task.
  std::optional<ExecutionSnapshot> execution_snapshot;
  // With Reopen only: the coordinator the reopened task is bound to (itself
  // optional: bound to none differs from not bound).
  std::optional<std::optional<std::string>> reopen_coordinator;
  std::optional<ExpectedMaterialInputs> material_inputs;
  std::optional<domain::FineRuleGrant> fine_rule_grant;
  // With Authorize: the dispatch selection (with its retry) chosen under the
  // task's execution policy.
  std::optional<DispatchApproval> dispatch_selection;
  // With Create: the dispatch rule version the task's first execution
  // policy follows.
  std::optional<DispatchRuleRef> dispatch_rule;
};

Result<CommandResult> execute_command(ApplicationService& service, std::string_view caller_key,
                                      const TaskCommandRequest& request, const TaskCommandCompanions& companions = {});

// The stored result of a command id, none when it was never executed;
// IdempotencyConflict when it was, with another request.
Result<std::optional<CommandResult>> replay_command_result(ApplicationService& service, std::string_view caller_key,
                                                           const TaskCommandRequest& request);

}  // namespace korvelin::application
