#include <gtest/gtest.h>

#include <expected>
#include <string>

#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/task_error.hpp"

namespace {

using korvelin::vocab::ApplicationError;
using korvelin::vocab::CollaborationErrorKind;
using korvelin::vocab::TaskError;
using korvelin::vocab::TextField;
namespace vocab = korvelin::vocab;

struct TaskRow {
  const char* name;
  const char* message;
};

// Name and message forms, in declared order.
const TaskRow kTaskRows[] = {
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
};

TEST(TaskError, EveryKindHasItsNameAndMessageInOrder) {
  ASSERT_EQ(std::size(kTaskRows), TaskError::kind_count);
  for (std::size_t i = 1; i < TaskError::kind_count; ++i) {
    const TaskError error(static_cast<TaskError::Kind>(i));
    EXPECT_EQ(error.name(), kTaskRows[i].name);
    EXPECT_EQ(error.message(), kTaskRows[i].message);
  }
  EXPECT_EQ(vocab::task_error_kind_name(TaskError::BlankText), "BlankText");
  EXPECT_EQ(TaskError(TaskError::NotCompleted).message(), "only a completed task can be reopened");
}

TEST(TaskError, BlankTextNamesItsFieldButKeepsOneMessage) {
  const char* fields[] = {"Goal", "WorkScope", "Deliverable", "Criterion", "RevisionReason",
                          "SubmissionSummary", "ArtifactReference", "CheckRecord", "RemainingWork",
                          "RetryReason", "ReviewRationale", "Evidence", "ReopenReason", "ControlReason"};
  ASSERT_EQ(std::size(fields), vocab::text_field_count);
  for (std::size_t i = 0; i < vocab::text_field_count; ++i) {
    const auto error = TaskError::blank_text(static_cast<TextField>(i));
    EXPECT_EQ(error.name(), std::string("BlankText(") + fields[i] + ")");
    EXPECT_EQ(error.message(), "required text must not be blank");
  }
  EXPECT_NE(TaskError::blank_text(TextField::Goal), TaskError::blank_text(TextField::Evidence));
  EXPECT_EQ(TaskError::blank_text(TextField::Evidence), TaskError::BlankText);
}

TEST(ApplicationError, TextFormIsTheNameWithTheTaskErrorInParentheses) {
  struct Row {
    ApplicationError error;
    const char* text;
  };
  const Row rows[] = {
      {ApplicationError::InvalidInput, "InvalidInput"},
      {ApplicationError::NotFound, "NotFound"},
      {ApplicationError::SideEffectCheckRequired, "SideEffectCheckRequired"},
      {TaskError::blank_text(TextField::Goal), "Domain(BlankText(Goal))"},
      {TaskError::blank_text(TextField::ControlReason), "Domain(BlankText(ControlReason))"},
      {TaskError::UnknownRun, "Domain(UnknownRun)"},
      {TaskError::Cancelled, "Domain(Cancelled)"},
  };
  for (const auto& row : rows) EXPECT_EQ(vocab::application_error_text(row.error), row.text);

  const char* names[] = {
      "InvalidInput", "Forbidden", "PolicyDenied", "ProjectMismatch", "BindingMismatch", "NotFound",
      "VersionConflict", "IdempotencyConflict", "UnsupportedSchema", "CorruptStore", "Storage", "Busy",
      "Domain", "DeliveryBlocked", "StaleClaim", "InvalidTransition", "BackupExists", "BackupFailed",
      "SessionNotConfirmed", "SessionNeedsReconciliation", "RunAlreadyBound", "InvalidPlan",
      "DependencyUnsatisfied", "HumanReviewRequired", "ConfigurationConfirmationRequired",
      "BudgetExhausted", "ExecutionPolicyRequired", "RetryLimitExhausted", "SideEffectCheckRequired"};
  ASSERT_EQ(std::size(names), ApplicationError::kind_count);
  for (std::size_t i = 0; i < ApplicationError::kind_count; ++i) {
    EXPECT_EQ(vocab::application_error_kind_name(static_cast<ApplicationError::Kind>(i)), names[i]);
  }
}

TEST(ApplicationError, DomainErrorsDifferByTheirTaskError) {
  const ApplicationError goal = TaskError::blank_text(TextField::Goal);
  const ApplicationError reason = TaskError::blank_text(TextField::ReopenReason);
  EXPECT_NE(goal, reason);
  EXPECT_NE(ApplicationError(TaskError::Paused), ApplicationError(TaskError::Cancelled));
  EXPECT_EQ(ApplicationError(TaskError::Paused), ApplicationError(TaskError::Paused));
  EXPECT_EQ(goal, ApplicationError::Domain);
  EXPECT_EQ(goal.task_error(), TaskError::blank_text(TextField::Goal));
}

TEST(ApplicationError, TaskRefusalPropagatesAsDomain) {
  auto task_op = []() -> std::expected<void, TaskError> { return std::unexpected(TaskError::RunEnded); };
  auto app_op = [&]() -> std::expected<int, ApplicationError> {
    if (auto r = task_op(); !r) return std::unexpected(r.error());
    return 1;
  };
  EXPECT_EQ(vocab::application_error_text(app_op().error()), "Domain(RunEnded)");
}

TEST(ApplicationError, MapsToTheCollaborationKindThroughTheFixedTable) {
  using A = ApplicationError;
  using C = CollaborationErrorKind;
  struct Row {
    ApplicationError from;
    CollaborationErrorKind to;
  };
  const Row rows[] = {
      {A::InvalidInput, C::InvalidInput},
      {A::Forbidden, C::Forbidden},
      {A::PolicyDenied, C::Forbidden},
      {A::ProjectMismatch, C::Storage},
      {A::BindingMismatch, C::Storage},
      {A::NotFound, C::NotFound},
      {A::VersionConflict, C::VersionConflict},
      {A::IdempotencyConflict, C::IdempotencyConflict},
      {A::UnsupportedSchema, C::Storage},
      {A::CorruptStore, C::Storage},
      {A::Storage, C::Storage},
      {A::Busy, C::Busy},
      {TaskError::blank_text(TextField::Goal), C::InvalidTransition},
      {A::DeliveryBlocked, C::InvalidTransition},
      {A::StaleClaim, C::Storage},
      {A::InvalidTransition, C::InvalidTransition},
      {A::BackupExists, C::Storage},
      {A::BackupFailed, C::Storage},
      {A::SessionNotConfirmed, C::Storage},
      {A::SessionNeedsReconciliation, C::Storage},
      {A::RunAlreadyBound, C::Storage},
      {A::InvalidPlan, C::InvalidPlan},
      {A::DependencyUnsatisfied, C::DependencyUnsatisfied},
      {A::HumanReviewRequired, C::HumanReviewRequired},
      {A::ConfigurationConfirmationRequired, C::ConfigurationConfirmationRequired},
      {A::BudgetExhausted, C::BudgetExhausted},
      {A::ExecutionPolicyRequired, C::ExecutionPolicyRequired},
      {A::RetryLimitExhausted, C::RetryLimitExhausted},
      {A::SideEffectCheckRequired, C::SideEffectCheckRequired},
  };
  ASSERT_EQ(std::size(rows), ApplicationError::kind_count);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i].from.kind(), static_cast<A::Kind>(i)) << "rows follow the declared order";
    EXPECT_EQ(vocab::error_kind_from_task_error(rows[i].from), rows[i].to)
        << vocab::application_error_text(rows[i].from);
  }
}

}  // namespace
