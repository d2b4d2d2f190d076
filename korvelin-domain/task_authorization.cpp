// Authorization, dispatch, run withdrawal and coordinator changes.
#include "korvelin-domain/identity.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_refusal.hpp"

#include <algorithm>

namespace korvelin::domain::task {

using detail::blank;
using detail::refuse;

namespace {

// The blank checks shared by the operations that take a command id and a
// reason.
TaskResult<void> check_command_reason(std::string_view command_id, std::string_view reason) {
  if (identity::is_blank(command_id)) return blank(TextField::Evidence);
  if (identity::is_blank(reason)) return blank(TextField::ControlReason);
  return {};
}

}  // namespace

TaskResult<void> Task::authorize(std::string authorization_id, std::uint32_t revision, std::string instance_id,
                                 ExecutionTarget target) {
  if (control == ControlState::Paused) return refuse(TaskError::Paused);
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (revision != current_revision()) return refuse(TaskError::StaleRevision);
  if (find_authorization(authorization_id) != nullptr) return refuse(TaskError::DuplicateAuthorization);
  if (std::ranges::any_of(authorizations, [&](const Authorization& a) {
        return a.revision == revision && a.target == target && a.open();
      })) {
    return refuse(TaskError::AuthorizationPending);
  }
  if (const auto* existing = std::get_if<execution_target::ExistingRun>(&target)) {
    const Run* run = find_run(existing->run);
    if (run == nullptr) return refuse(TaskError::UnknownRun);
    if (run->instance_id != instance_id) return refuse(TaskError::InstanceMismatch);
    if (!run->live()) return refuse(TaskError::RunEnded);
    if (run->review_closed) return refuse(TaskError::RunClosedForReview);
    if (run->covered_revision() >= revision) return refuse(TaskError::RevisionAlreadyAdopted);
  } else {
    if (stage == TaskStage::AwaitingReview) return refuse(TaskError::ReviewRequired);
    if (any_live_run()) return refuse(TaskError::RunInProgress);
  }
  authorizations.push_back(
      Authorization{std::move(authorization_id), std::move(instance_id), std::move(target), revision, {}, {}});
  stage = TaskStage::PendingExecution;
  return {};
}

TaskResult<void> Task::revoke_authorization(std::string authorization_id, std::string command_id,
                                            std::optional<std::string> actor, std::string reason) {
  if (!actor_allowed(actor)) return refuse(TaskError::ActorNotAllowed);
  if (auto ok = check_command_reason(command_id, reason); !ok) return ok;
  Authorization* authorization = authorization_mut(authorization_id);
  if (authorization == nullptr) return refuse(TaskError::UnknownAuthorization);
  if (std::holds_alternative<execution_target::ExistingRun>(authorization->target)) {
    return refuse(TaskError::AuthorizationTargetMismatch);
  }
  if (authorization->consumed_by ||
      std::ranges::any_of(runs, [&](const Run& r) { return r.authorization_id == authorization->id; })) {
    return refuse(TaskError::AuthorizationAlreadyUsed);
  }
  if (authorization->revoked) {
    if (authorization->revoked->command_id == command_id && authorization->revoked->reason == reason) return {};
    return refuse(TaskError::AuthorizationAlreadyUsed);
  }
  authorization->revoked = CommandReason{std::move(command_id), std::move(reason)};
  const std::uint32_t current = current_revision();
  if (stage == TaskStage::PendingExecution && !any_live_run() &&
      std::ranges::none_of(authorizations,
                           [&](const Authorization& a) { return a.revision == current && a.open(); })) {
    stage = TaskStage::AwaitingAuthorization;
  }
  return {};
}

TaskResult<void> Task::dispatch(std::string run_id, std::string authorization_id, std::optional<RunRetry> retry) {
  if (control == ControlState::Paused) return refuse(TaskError::Paused);
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (find_run(run_id) != nullptr) return refuse(TaskError::DuplicateRun);
  Authorization* authorization = authorization_mut(authorization_id);
  if (authorization == nullptr) return refuse(TaskError::UnknownAuthorization);
  if (authorization->revision != current_revision()) return refuse(TaskError::StaleRevision);
  if (!authorization->open()) return refuse(TaskError::AuthorizationAlreadyUsed);
  if (std::holds_alternative<execution_target::ExistingRun>(authorization->target)) {
    return refuse(TaskError::AuthorizationTargetMismatch);
  }
  if (stage == TaskStage::AwaitingReview) return refuse(TaskError::ReviewRequired);
  if (any_live_run()) return refuse(TaskError::RunInProgress);
  if (!retry) {
    if (!runs.empty()) return refuse(TaskError::InvalidRetry);
  } else {
    if (runs.empty() || retry->after != runs.back().id) return refuse(TaskError::InvalidRetry);
    if (identity::is_blank(retry->reason)) return blank(TextField::RetryReason);
  }
  Run run;
  run.id = std::move(run_id);
  run.authorization_id = authorization->id;
  run.instance_id = authorization->instance_id;
  run.retry = std::move(retry);
  run.coordinator_id = coordinator_id;
  run.dispatched_revision = authorization->revision;
  authorization->consumed_by = run.id;
  runs.push_back(std::move(run));
  review_candidate.reset();
  stage = TaskStage::PendingExecution;
  return {};
}

TaskResult<void> Task::withdraw_run(std::string run_id, std::string command_id, std::optional<std::string> actor,
                                    std::string reason, std::uint64_t at_ms) {
  std::string actor_text = actor ? "coordinator:" + *actor : "user";
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (!actor_allowed(actor)) return refuse(TaskError::ActorNotAllowed);
  if (auto ok = check_command_reason(command_id, reason); !ok) return ok;
  Run* run = run_mut(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (run->withdrawal) {
    const bool same = run->withdrawal->command_id == command_id && run->withdrawal->reason == reason &&
                      std::ranges::any_of(run_withdrawals, [&](const RunWithdrawal& w) {
                        return w.run_id == run_id && w.at_ms == at_ms && w.actor == actor_text;
                      });
    if (same) return {};
    return refuse(TaskError::RunEnded);
  }
  if (run->exit) return refuse(TaskError::RunEnded);
  if (run->delivered || run->started || !run->adopted_revisions.empty()) return refuse(TaskError::RunInProgress);
  run->withdrawal = CommandReason{command_id, reason};
  run_withdrawals.push_back(
      RunWithdrawal{std::move(run_id), std::move(command_id), std::move(reason), std::move(actor_text), at_ms});
  if (stage == TaskStage::PendingExecution && !any_live_run()) stage = TaskStage::AwaitingAuthorization;
  return {};
}

TaskResult<void> Task::handoff(std::string command_id, std::optional<std::string> coordinator, std::string reason) {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (auto ok = check_command_reason(command_id, reason); !ok) return ok;
  if (!submissions.empty() || !reviews.empty() || std::ranges::any_of(runs, [](const Run& r) {
        return r.delivered || r.started || r.exit || !r.adopted_revisions.empty();
      })) {
    return refuse(TaskError::RunInProgress);
  }
  for (Authorization& a : authorizations) {
    if (a.open()) a.revoked = CommandReason{command_id, reason};
  }
  for (Run& r : runs) {
    if (!r.withdrawal) r.withdrawal = CommandReason{command_id, reason};
  }
  change_coordinator(std::move(command_id), std::move(coordinator), std::move(reason));
  stage = TaskStage::AwaitingAuthorization;
  return {};
}

TaskResult<void> Task::rebind_coordinator(std::string command_id, std::optional<std::string> coordinator,
                                          std::string reason) {
  if (auto ok = check_command_reason(command_id, reason); !ok) return ok;
  change_coordinator(std::move(command_id), std::move(coordinator), std::move(reason));
  return {};
}

void Task::change_coordinator(std::string command_id, std::optional<std::string> coordinator, std::string reason) {
  if (coordinator == coordinator_id) return;
  coordinator_history.push_back(
      CoordinatorChange{std::move(command_id), std::move(reason), coordinator_id, coordinator});
  coordinator_id = std::move(coordinator);
}

}  // namespace korvelin::domain::task
