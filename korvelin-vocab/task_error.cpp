#include "korvelin-vocab/task_error.hpp"

#include <array>

namespace korvelin::vocab {

namespace {

struct Row {
  std::string_view name;
  std::string_view message;
};

constexpr std::array<Row, TaskError::kind_count> kRows{{
    {"BlankText", "required text must not be blank"},
    {"MissingDeliverables", "at least one deliverable is required"},
    {"MissingCriteria", "at least one acceptance criterion is required"},
    {"StaleRevision", "operation does not target the current revision"},
    {"RevisionExhausted", "revision number range is exhausted"},
    {"Paused", "task is paused"},
    {"Cancelled", "task is cancelled"},
    {"Completed", "completed task must be explicitly reopened"},
    {"AlreadyPaused", "task is already paused"},
    {"NotPaused", "task is not paused"},
    {"DuplicateAuthorization", "authorization identity already exists"},
    {"AuthorizationPending", "an unused authorization already exists for this target"},
    {"UnknownAuthorization", "authorization does not belong to this task"},
    {"AuthorizationAlreadyUsed", "authorization has already been used"},
    {"AuthorizationTargetMismatch", "authorization targets a different execution action"},
    {"InstanceMismatch", "authorization does not match the execution instance"},
    {"DuplicateRun", "run identity already exists"},
    {"UnknownRun", "run does not belong to this task"},
    {"RunInProgress", "an earlier execution attempt has not ended"},
    {"RunNotStarted", "native execution start has not been observed"},
    {"RunEnded", "execution attempt has ended"},
    {"RunClosedForReview", "rework requires a new execution attempt"},
    {"InvalidRetry", "retry must identify the preceding ended attempt and a reason"},
    {"ConflictingObservation", "observation conflicts with an already recorded fact"},
    {"RevisionAlreadyAdopted", "execution has already adopted this or a later revision"},
    {"RevisionNotAdopted", "submission revision has not been observed as adopted by this run"},
    {"DuplicateSubmission", "submission identity already exists"},
    {"UnknownSubmission", "submission does not belong to this task"},
    {"SubmissionNotCurrent", "submission is not the current review candidate"},
    {"ReviewRequired", "current submission requires a decision before another dispatch"},
    {"DuplicateReview", "review identity already exists"},
    {"ActorNotAllowed", "decision actor is not the user or bound coordinator"},
    {"UnknownCriterion", "assessment references an unknown acceptance criterion"},
    {"DuplicateCriterion", "criterion is assessed more than once"},
    {"MissingEvidence", "assessment must identify its evidence and source"},
    {"IncompleteAcceptance", "acceptance requires every current criterion to be satisfied"},
    {"NotCompleted", "only a completed task can be reopened"},
}};

constexpr std::array<std::string_view, text_field_count> kFieldNames{{
    "Goal",
    "WorkScope",
    "Deliverable",
    "Criterion",
    "RevisionReason",
    "SubmissionSummary",
    "ArtifactReference",
    "CheckRecord",
    "RemainingWork",
    "RetryReason",
    "ReviewRationale",
    "Evidence",
    "ReopenReason",
    "ControlReason",
}};

}  // namespace

std::string_view text_field_name(TextField field) {
  return kFieldNames[static_cast<std::size_t>(field)];
}

std::string_view task_error_kind_name(TaskError::Kind kind) {
  return kRows[static_cast<std::size_t>(kind)].name;
}

std::string TaskError::name() const {
  std::string text(task_error_kind_name(kind_));
  if (kind_ == BlankText) {
    text += '(';
    text += text_field_name(field_);
    text += ')';
  }
  return text;
}

std::string_view TaskError::message() const { return kRows[static_cast<std::size_t>(kind_)].message; }

}  // namespace korvelin::vocab
