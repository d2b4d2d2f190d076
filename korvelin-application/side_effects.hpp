#pragma once
// Run side-effect checks: before a run may be retried, someone records what
// the previous run may already have done and whether a retry is safe. A
// retry is accepted only while the check it names is the run's latest, its
// conclusion is safe, and the run's state has not changed since.
#include "korvelin-application/dispatch_selection.hpp"
#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::application {

enum class RunTerminalState : std::uint8_t { succeeded, failed, interrupted, withdrawn };
inline constexpr std::string_view run_terminal_state_words[] = {"succeeded", "failed", "interrupted", "withdrawn"};
inline constexpr json::Words run_terminal_state_table{"RunTerminalState", run_terminal_state_words};
constexpr const json::Words& describe(json::of<RunTerminalState>) { return run_terminal_state_table; }

enum class SideEffectConclusion : std::uint8_t { safe_to_retry, needs_reconciliation };
inline constexpr std::string_view side_effect_conclusion_words[] = {"safe_to_retry", "needs_reconciliation"};
inline constexpr json::Words side_effect_conclusion_table{"SideEffectConclusion", side_effect_conclusion_words};
constexpr const json::Words& describe(json::of<SideEffectConclusion>) { return side_effect_conclusion_table; }

// An input to the run's agent whose delivery is not confirmed.
struct RunSideEffectInput {
  std::uint64_t message_id = 0;
  std::uint64_t attempt = 0;
  std::string state;  // "written" or "reconcile"
  bool operator==(const RunSideEffectInput&) const = default;
};
const json::Record& describe(json::of<RunSideEffectInput>);

struct RunSideEffectState {
  RunTerminalState terminal = RunTerminalState::succeeded;
  std::uint32_t dispatched_revision = 0;
  std::vector<std::uint32_t> adopted_revisions;
  bool delivered = false;
  bool started = false;
  std::vector<RunSideEffectInput> unconfirmed_inputs;  // ascending message id
  bool operator==(const RunSideEffectState&) const = default;

  // The state of an ended or withdrawn run, without its unconfirmed inputs
  // (the caller reads those); SideEffectCheckRequired for a live run.
  static Result<RunSideEffectState> of_run(const domain::task::Run& run);
};
const json::Record& describe(json::of<RunSideEffectState>);

struct RunSideEffectCheck {
  std::string check_id;
  std::string task_id;
  std::string run_id;
  RunSideEffectState observed_state;
  SideEffectConclusion conclusion = SideEffectConclusion::needs_reconciliation;
  std::vector<std::string> evidence;
  domain::Principal checker;
  bool operator==(const RunSideEffectCheck&) const = default;
};
const json::Record& describe(json::of<RunSideEffectCheck>);

struct RunSideEffectCheckInput {
  std::string check_id;
  std::string run_id;
  RunTerminalState observed_terminal_state = RunTerminalState::succeeded;
  SideEffectConclusion conclusion = SideEffectConclusion::needs_reconciliation;
  std::vector<std::string> evidence;
  bool operator==(const RunSideEffectCheckInput&) const = default;
  // Ids, then 1..100 evidence texts each bounded; else InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<RunSideEffectCheckInput>);

namespace records {

// The user; or the task's coordinator acting as coordinator or instance.
Result<void> authorize_side_effect_check(const domain::Role& role, const domain::task::Task& task);

// What the retry checks read through the caller's task store connection;
// failures pass through unchanged.
struct SideEffectReads {
  // The run's latest recorded check, none when it has none.
  std::function<Result<std::optional<RunSideEffectCheck>>(std::string_view task_id, std::string_view run_id)> latest_check;
  // The run's Execute and AdoptRevision messages in "written" or
  // "reconcile", ascending by id.
  std::function<Result<std::vector<RunSideEffectInput>>(std::string_view task_id, std::string_view run_id)>
      unconfirmed_inputs;
  // SideEffectCheckRequired while anything of the run may be in flight.
  std::function<Result<void>(std::string_view task_id, std::string_view run_id)> check_run_settled;
};

// The run's current state, with its unconfirmed inputs read.
Result<RunSideEffectState> current_side_effect_state(const SideEffectReads& reads, const domain::task::Task& task,
                                                     const domain::task::Run& run);

// Whether the retry (or its absence) agrees with the task's runs, the retry
// limit for non-user roles, and the run's latest side-effect check.
Result<void> check_retry(const SideEffectReads& reads, const domain::task::Task& task,
                         const TaskExecutionPolicy& policy, const std::optional<RetryDispatchCheck>& retry,
                         const domain::Role& role);

Result<void> check_retry_side_effects(const SideEffectReads& reads, const domain::task::Task& task,
                                      std::string_view check_id);

}  // namespace records
}  // namespace korvelin::application
