#include "korvelin-domain/task.hpp"

#include "korvelin-domain/identity.hpp"
#include "korvelin-domain/task_refusal.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvelin::domain::task {

using detail::blank;
using detail::refuse;

namespace {

bool any_blank(const std::vector<std::string>& texts) {
  return std::ranges::any_of(texts, [](const std::string& t) { return identity::is_blank(t); });
}

// A broken invariant is a programming error, never an input's fault.
[[noreturn]] void invariant_failed(const char* message) {
  std::fprintf(stderr, "task invariant violated: %s\n", message);
  std::abort();
}

}  // namespace

TaskResult<Requirements> Requirements::create(std::string goal, std::string work_scope,
                                              std::vector<std::string> deliverables,
                                              std::vector<std::string> acceptance_criteria) {
  if (identity::is_blank(goal)) return blank(TextField::Goal);
  if (identity::is_blank(work_scope)) return blank(TextField::WorkScope);
  if (deliverables.empty()) return refuse(TaskError::MissingDeliverables);
  if (acceptance_criteria.empty()) return refuse(TaskError::MissingCriteria);
  if (any_blank(deliverables)) return blank(TextField::Deliverable);
  if (any_blank(acceptance_criteria)) return blank(TextField::Criterion);
  return Requirements{std::move(goal), std::move(work_scope), std::move(deliverables), std::move(acceptance_criteria)};
}

std::uint32_t Run::covered_revision() const {
  if (adopted_revisions.empty()) return dispatched_revision;
  return *std::ranges::max_element(adopted_revisions);
}

TaskResult<SubmissionContent> Submission::from_fact(std::string summary, std::vector<std::string> artifacts,
                                                    std::vector<std::string> checks,
                                                    std::vector<std::string> remaining_work) {
  if (identity::is_blank(summary)) return blank(TextField::SubmissionSummary);
  if (any_blank(artifacts)) return blank(TextField::ArtifactReference);
  if (any_blank(checks)) return blank(TextField::CheckRecord);
  if (any_blank(remaining_work)) return blank(TextField::RemainingWork);
  return SubmissionContent{std::move(summary), std::move(artifacts), std::move(checks), std::move(remaining_work),
                           SubmissionOutcome::completed};
}

std::string_view task_status_text(TaskStatus status) {
  return task_status_words[static_cast<std::size_t>(status)];
}

Task Task::create(std::string project_id, std::string id, std::optional<std::string> coordinator_id,
                  Requirements requirements) {
  Task task;
  task.project_id = std::move(project_id);
  task.id = std::move(id);
  task.coordinator_id = std::move(coordinator_id);
  task.revisions.push_back(Revision{std::move(requirements), std::nullopt, 1});
  return task;
}

TaskStatus Task::status() const {
  switch (control) {
    case ControlState::Paused: return TaskStatus::Paused;
    case ControlState::Cancelled: return TaskStatus::Cancelled;
    case ControlState::Active: break;
  }
  return static_cast<TaskStatus>(static_cast<std::uint8_t>(stage));
}

std::uint32_t Task::current_revision() const {
  if (revisions.empty()) invariant_failed("a task has an initial revision");
  return revisions.back().number;
}

const Submission* Task::current_candidate() const {
  if (!review_candidate) return nullptr;
  for (const Submission& s : submissions) {
    if (s.id == *review_candidate) return &s;
  }
  return nullptr;
}

bool Task::current_revision_is_free() const {
  const std::uint32_t current = current_revision();
  for (const Run& run : runs) {
    if (run.live() && (run.review_closed || run.covered_revision() >= current)) return false;
  }
  return control == ControlState::Active &&
         (stage == TaskStage::AwaitingAuthorization || stage == TaskStage::NeedsAttention);
}

const Run* Task::find_run(std::string_view run_id) const {
  for (const Run& run : runs) {
    if (run.id == run_id) return &run;
  }
  return nullptr;
}

const Authorization* Task::find_authorization(std::string_view authorization_id) const {
  for (const Authorization& a : authorizations) {
    if (a.id == authorization_id) return &a;
  }
  return nullptr;
}

Run* Task::run_mut(std::string_view run_id) { return const_cast<Run*>(find_run(run_id)); }
Authorization* Task::authorization_mut(std::string_view authorization_id) {
  return const_cast<Authorization*>(find_authorization(authorization_id));
}

bool Task::any_live_run() const {
  return std::ranges::any_of(runs, [](const Run& r) { return r.live(); });
}

bool Task::actor_allowed(const std::optional<std::string>& actor) const {
  return !actor || (coordinator_id && *coordinator_id == *actor);
}

bool Task::is_current_run(std::size_t k) const {
  if (control == ControlState::Cancelled || acceptance || k + 1 != runs.size()) return false;
  const Run& run = runs[k];
  return !run.review_closed && !run.withdrawal && run.covered_revision() == current_revision();
}

void Task::refresh_stage(std::size_t k) {
  if (!is_current_run(k) || review_candidate) return;
  const Run& run = runs[k];
  stage = run.exit ? TaskStage::NeedsAttention : run.started ? TaskStage::Running : TaskStage::PendingExecution;
}

// ------------------------------------------------------------------ facts

TaskResult<void> Task::record_delivery(std::string_view run_id) {
  Run* run = run_mut(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (run->withdrawal) return refuse(TaskError::ConflictingObservation);
  run->delivered = true;
  return {};
}

TaskResult<void> Task::record_started(std::string_view run_id) {
  Run* run = run_mut(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (run->withdrawal) return refuse(TaskError::ConflictingObservation);
  if (run->started) return {};
  run->started = true;
  refresh_stage(static_cast<std::size_t>(run - runs.data()));
  return {};
}

TaskResult<void> Task::record_adoption(std::string_view run_id, std::string_view authorization_id) {
  Run* run = run_mut(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (run->withdrawal) return refuse(TaskError::ConflictingObservation);
  Authorization* authorization = authorization_mut(authorization_id);
  if (authorization == nullptr) return refuse(TaskError::UnknownAuthorization);
  if (authorization->revoked) return refuse(TaskError::AuthorizationAlreadyUsed);
  if (const auto* existing = std::get_if<execution_target::ExistingRun>(&authorization->target)) {
    if (existing->run != run->id) return refuse(TaskError::AuthorizationTargetMismatch);
  } else if (authorization->consumed_by != run->id || run->authorization_id != authorization->id) {
    return refuse(TaskError::AuthorizationTargetMismatch);
  }
  if (std::ranges::find(run->adopted_revisions, authorization->revision) != run->adopted_revisions.end()) return {};
  authorization->consumed_by = run->id;
  run->adopted_revisions.push_back(authorization->revision);
  refresh_stage(static_cast<std::size_t>(run - runs.data()));
  return {};
}

TaskResult<void> Task::record_exit(std::string_view run_id, ExitOutcome outcome) {
  Run* run = run_mut(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (run->withdrawal) return refuse(TaskError::ConflictingObservation);
  if (run->exit) {
    if (*run->exit == outcome) return {};
    return refuse(TaskError::ConflictingObservation);
  }
  run->exit = outcome;
  refresh_stage(static_cast<std::size_t>(run - runs.data()));
  return {};
}

TaskResult<void> Task::record_submission(std::string submission_id, std::string run_id, std::uint32_t revision,
                                         SubmissionContent content) {
  if (std::ranges::any_of(submissions, [&](const Submission& s) { return s.id == submission_id; })) {
    return refuse(TaskError::DuplicateSubmission);
  }
  const Run* run = find_run(run_id);
  if (run == nullptr) return refuse(TaskError::UnknownRun);
  if (!run->started) return refuse(TaskError::RunNotStarted);
  if (std::ranges::find(run->adopted_revisions, revision) == run->adopted_revisions.end()) {
    return refuse(TaskError::RevisionNotAdopted);
  }
  const std::size_t k = static_cast<std::size_t>(run - runs.data());
  const bool becomes_candidate = is_current_run(k) && revision == current_revision();
  submissions.push_back(Submission{submission_id, std::move(run_id), std::move(content), revision});
  if (becomes_candidate) {
    review_candidate = std::move(submission_id);
    stage = TaskStage::AwaitingReview;
  }
  return {};
}

// ------------------------------------------------------------------ review

void Task::close_newest_run_for_review(const char* invariant) {
  if (runs.empty()) invariant_failed(invariant);
  runs.back().review_closed = true;
  review_candidate.reset();
  stage = TaskStage::AwaitingAuthorization;
}

TaskResult<void> Task::review(Review review) {
  if (control == ControlState::Paused) return refuse(TaskError::Paused);
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (review.revision != current_revision()) return refuse(TaskError::StaleRevision);
  if (!actor_allowed(review.actor)) return refuse(TaskError::ActorNotAllowed);
  if (std::ranges::any_of(reviews, [&](const Review& r) { return r.id == review.id; })) {
    return refuse(TaskError::DuplicateReview);
  }
  const Submission* submission = nullptr;
  for (const Submission& s : submissions) {
    if (s.id == review.submission_id) {
      submission = &s;
      break;
    }
  }
  if (submission == nullptr) return refuse(TaskError::UnknownSubmission);
  if (submission->revision != review.revision) return refuse(TaskError::StaleRevision);
  if (!review_candidate || *review_candidate != review.submission_id) return refuse(TaskError::SubmissionNotCurrent);
  if (identity::is_blank(review.rationale)) return blank(TextField::ReviewRationale);

  const std::size_t criteria = revisions.back().requirements.acceptance_criteria.size();
  std::vector<bool> assessed(criteria, false);
  bool all_satisfied = true;
  bool independent_evidence = false;
  for (const Assessment& a : review.assessments) {
    if (a.criterion_index >= criteria) return refuse(TaskError::UnknownCriterion);
    if (assessed[a.criterion_index]) return refuse(TaskError::DuplicateCriterion);
    assessed[a.criterion_index] = true;
    if (a.evidence.empty()) return refuse(TaskError::MissingEvidence);
    for (const auto& [source, text] : a.evidence) {
      if (identity::is_blank(text)) return blank(TextField::Evidence);
      if (source != EvidenceSource::ExecutorReport) independent_evidence = true;
    }
    if (a.verdict != Verdict::Satisfied) all_satisfied = false;
  }
  if (review.outcome == ReviewOutcome::Accepted) {
    if (!all_satisfied || std::ranges::find(assessed, false) != assessed.end()) {
      return refuse(TaskError::IncompleteAcceptance);
    }
    const SubmissionContent& content = submission->content;
    const bool unfinished = content.outcome == SubmissionOutcome::blocked || !content.remaining_work.empty();
    if (unfinished && !independent_evidence) return refuse(TaskError::IncompleteAcceptance);
  }

  switch (review.outcome) {
    case ReviewOutcome::Rework: close_newest_run_for_review("a reviewed task has a run"); break;
    case ReviewOutcome::NeedsEvidence: stage = TaskStage::AwaitingReview; break;
    case ReviewOutcome::Accepted:
      acceptance = review.id;
      stage = TaskStage::Completed;
      break;
  }
  reviews.push_back(std::move(review));
  return {};
}

// ------------------------------------------------------------------ reopening

TaskResult<void> Task::check_reopen(const std::optional<std::string>& actor, std::string_view reason) const {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (control == ControlState::Paused) return refuse(TaskError::Paused);
  if (!actor_allowed(actor)) return refuse(TaskError::ActorNotAllowed);
  if (!acceptance) return refuse(TaskError::NotCompleted);
  if (identity::is_blank(reason)) return blank(TextField::ReopenReason);
  return {};
}

void Task::apply_reopen(std::optional<std::string> actor, ReopenDestination destination, std::string reason) {
  reopenings.push_back(Reopening{*acceptance, std::move(reason), std::move(actor), destination});
  acceptance.reset();
  if (destination == ReopenDestination::Review) {
    stage = TaskStage::AwaitingReview;
  } else {
    close_newest_run_for_review("an accepted task has a run");
  }
}

TaskResult<void> Task::reopen(std::optional<std::string> actor, ReopenDestination destination, std::string reason) {
  if (auto ok = check_reopen(actor, reason); !ok) return ok;
  apply_reopen(std::move(actor), destination, std::move(reason));
  return {};
}

TaskResult<void> Task::reopen_bound(std::optional<std::string> actor, ReopenDestination destination,
                                    std::string reason, std::string command_id,
                                    std::optional<std::string> coordinator) {
  if (auto ok = check_reopen(actor, reason); !ok) return ok;
  std::string change_reason = reason;
  apply_reopen(std::move(actor), destination, std::move(reason));
  change_coordinator(std::move(command_id), std::move(coordinator), std::move(change_reason));
  return {};
}

// ------------------------------------------------------------------ revision and control

TaskResult<std::uint32_t> Task::revise(std::uint32_t revision, Requirements requirements, std::string reason) {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  const std::uint32_t current = current_revision();
  if (revision != current) return refuse(TaskError::StaleRevision);
  if (identity::is_blank(reason)) return blank(TextField::RevisionReason);
  if (current == UINT32_MAX) return refuse(TaskError::RevisionExhausted);
  revisions.push_back(Revision{std::move(requirements), std::move(reason), current + 1});
  review_candidate.reset();
  stage = TaskStage::AwaitingAuthorization;
  return current + 1;
}

TaskResult<void> Task::pause(std::string reason) {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (control == ControlState::Paused) return refuse(TaskError::AlreadyPaused);
  if (identity::is_blank(reason)) return blank(TextField::ControlReason);
  control = ControlState::Paused;
  controls.push_back(ControlEntry{std::move(reason), ControlKind::Pause});
  return {};
}

TaskResult<void> Task::resume() {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (control != ControlState::Paused) return refuse(TaskError::NotPaused);
  control = ControlState::Active;
  controls.push_back(ControlEntry{std::nullopt, ControlKind::Resume});
  return {};
}

TaskResult<void> Task::cancel(std::string reason) {
  if (control == ControlState::Cancelled) return refuse(TaskError::Cancelled);
  if (acceptance) return refuse(TaskError::Completed);
  if (identity::is_blank(reason)) return blank(TextField::ControlReason);
  control = ControlState::Cancelled;
  controls.push_back(ControlEntry{std::move(reason), ControlKind::Cancel});
  return {};
}

}  // namespace korvelin::domain::task
