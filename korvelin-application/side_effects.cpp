#include "korvelin-application/side_effects.hpp"

#include "korvelin-application/command_application.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"

#include <algorithm>
#include <limits>

namespace korvelin::application {
namespace {

using namespace json::table;
using json::Field;
using json::Record;

constexpr Field input_fields[] = {field<&RunSideEffectInput::message_id>("message_id"),
                                  field<&RunSideEffectInput::attempt>("attempt"),
                                  field<&RunSideEffectInput::state>("state")};
constexpr Record input_form{"RunSideEffectInput", input_fields};

constexpr Field state_fields[] = {
    field<&RunSideEffectState::terminal>("terminal"),
    field<&RunSideEffectState::dispatched_revision>("dispatched_revision"),
    field<&RunSideEffectState::adopted_revisions>("adopted_revisions"),
    field<&RunSideEffectState::delivered>("delivered"),
    field<&RunSideEffectState::started>("started"),
    field<&RunSideEffectState::unconfirmed_inputs>("unconfirmed_inputs"),
};
constexpr Record state_form{"RunSideEffectState", state_fields};

constexpr Field check_fields[] = {
    field<&RunSideEffectCheck::check_id>("check_id"),
    field<&RunSideEffectCheck::task_id>("task_id"),
    field<&RunSideEffectCheck::run_id>("run_id"),
    field<&RunSideEffectCheck::observed_state>("observed_state"),
    field<&RunSideEffectCheck::conclusion>("conclusion"),
    field<&RunSideEffectCheck::evidence>("evidence"),
    field<&RunSideEffectCheck::checker>("checker"),
};
constexpr Record check_form{"RunSideEffectCheck", check_fields};

constexpr Field check_input_fields[] = {
    field<&RunSideEffectCheckInput::check_id>("check_id"),
    field<&RunSideEffectCheckInput::run_id>("run_id"),
    field<&RunSideEffectCheckInput::observed_terminal_state>("observed_terminal_state"),
    field<&RunSideEffectCheckInput::conclusion>("conclusion"),
    field<&RunSideEffectCheckInput::evidence>("evidence"),
};
constexpr Record check_input_form{"RunSideEffectCheckInput", check_input_fields};


RunTerminalState terminal_of(domain::ExitOutcome outcome) {
  switch (outcome) {
    case domain::ExitOutcome::Succeeded:
      return RunTerminalState::succeeded;
    case domain::ExitOutcome::Failed:
      return RunTerminalState::failed;
    case domain::ExitOutcome::Interrupted:
      break;
  }
  return RunTerminalState::interrupted;
}

}  // namespace

const json::Record& describe(json::of<RunSideEffectInput>) { return input_form; }
const json::Record& describe(json::of<RunSideEffectState>) { return state_form; }
const json::Record& describe(json::of<RunSideEffectCheck>) { return check_form; }
const json::Record& describe(json::of<RunSideEffectCheckInput>) { return check_input_form; }

Result<RunSideEffectState> RunSideEffectState::of_run(const domain::task::Run& run) {
  if (!run.exit && !run.withdrawal) return fail(ApplicationError::Kind::SideEffectCheckRequired);
  return RunSideEffectState{run.exit ? terminal_of(*run.exit) : RunTerminalState::withdrawn,
                            run.dispatched_revision,
                            run.adopted_revisions,
                            run.delivered,
                            run.started,
                            {}};
}

Result<void> RunSideEffectCheckInput::validate() const {
  if (!vocab::identity::is_valid_id(check_id) || !vocab::identity::is_valid_id(run_id)) return invalid();
  if (evidence.empty() || evidence.size() > records::max_list_entries) return invalid();
  if (!std::ranges::all_of(evidence, [](const std::string& text) { return records::valid_text(text); })) return invalid();
  return {};
}

namespace records {

Result<void> authorize_side_effect_check(const domain::Role& role, const domain::task::Task& task) {
  if (std::holds_alternative<domain::role::User>(role) || owns_task(role, task)) return {};
  return fail(ApplicationError::Kind::Forbidden);
}

Result<RunSideEffectState> current_side_effect_state(const SideEffectReads& reads, const domain::task::Task& task,
                                                     const domain::task::Run& run) {
  KV_TRY(RunSideEffectState state, RunSideEffectState::of_run(run));
  KV_TRY(state.unconfirmed_inputs, reads.unconfirmed_inputs(task.id, run.id));
  return state;
}

Result<void> check_retry(const SideEffectReads& reads, const domain::task::Task& task,
                         const TaskExecutionPolicy& policy, const std::optional<RetryDispatchCheck>& retry,
                         const domain::Role& role) {
  if (task.runs.empty()) {
    if (retry) return fail(ApplicationError::Kind::BindingMismatch);
    return {};
  }
  if (!retry) return fail(ApplicationError::Kind::SideEffectCheckRequired);
  if (retry->after != task.runs.back().id) return fail(ApplicationError::Kind::BindingMismatch);
  if (!std::holds_alternative<domain::role::User>(role)) {
    const auto retries = static_cast<std::size_t>(
        std::ranges::count_if(task.runs, [](const domain::task::Run& run) { return run.retry.has_value(); }));
    if (retries > std::numeric_limits<std::uint32_t>::max()) return fail(ApplicationError::Kind::CorruptStore);
    if (retries >= policy.authorized_retry_limit) return fail(ApplicationError::Kind::RetryLimitExhausted);
  }
  return check_retry_side_effects(reads, task, retry->side_effect_check_id);
}

Result<void> check_retry_side_effects(const SideEffectReads& reads, const domain::task::Task& task,
                                      std::string_view check_id) {
  if (task.runs.empty()) return fail(ApplicationError::Kind::BindingMismatch);
  const domain::task::Run& run = task.runs.back();
  KV_TRY(const std::optional<RunSideEffectCheck> latest, reads.latest_check(task.id, run.id));
  if (!latest) return fail(ApplicationError::Kind::SideEffectCheckRequired);
  KV_TRY(const RunSideEffectState state, current_side_effect_state(reads, task, run));
  if (latest->check_id != check_id || latest->observed_state != state ||
      latest->conclusion != SideEffectConclusion::safe_to_retry) {
    return fail(ApplicationError::Kind::SideEffectCheckRequired);
  }
  return reads.check_run_settled(task.id, run.id);
}

}  // namespace records
}  // namespace korvelin::application
