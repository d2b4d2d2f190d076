#pragma once
// The application layer's one error type (task store, application records,
// application service). Kinds carry no text; only `Domain` carries a value,
// the task's own refusal. Its text form is stored (the problem of a pending
// fact), so names and the Domain(...) shape are a stored format.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-vocab/task_error.hpp"

namespace korvelin::vocab {

class ApplicationError {
 public:
  // Declared order matters: it is the order of the kinds' table.
  enum class Kind : std::uint8_t {
    InvalidInput,  // 0
    Forbidden,  // 1
    PolicyDenied,  // 2
    ProjectMismatch,  // 3
    BindingMismatch,  // 4
    NotFound,  // 5
    VersionConflict,  // 6
    IdempotencyConflict,  // 7
    UnsupportedSchema,  // 8
    CorruptStore,  // 9
    Storage,  // 10
    Busy,  // 11
    Domain,  // 12
    DeliveryBlocked,  // 13
    StaleClaim,  // 14
    InvalidTransition,  // 15
    BackupExists,  // 16
    BackupFailed,  // 17
    SessionNotConfirmed,  // 18
    SessionNeedsReconciliation,  // 19
    RunAlreadyBound,  // 20
    InvalidPlan,  // 21
    DependencyUnsatisfied,  // 22
    HumanReviewRequired,  // 23
    ConfigurationConfirmationRequired,  // 24
    BudgetExhausted,  // 25
    ExecutionPolicyRequired,  // 26
    RetryLimitExhausted,  // 27
    SideEffectCheckRequired,  // 28
  };
  using enum Kind;
  static constexpr std::size_t kind_count = 29;

  // A bare kind converts implicitly (`fail(ApplicationError::NotFound)`); a
  // `Domain` error is made from its TaskError, also implicitly, so a task
  // operation's failure propagates unchanged into application code.
  constexpr ApplicationError(Kind kind) : kind_(kind) {}
  constexpr ApplicationError(TaskError task_error) : kind_(Domain), task_error_(task_error) {}
  constexpr ApplicationError(TaskError::Kind task_kind) : ApplicationError(TaskError(task_kind)) {}

  constexpr Kind kind() const { return kind_; }
  // The wrapped refusal of `Domain` (meaningless for other kinds).
  constexpr TaskError task_error() const { return task_error_; }

  // Full equality: two `Domain` errors with different task errors differ.
  bool operator==(const ApplicationError& other) const {
    return kind_ == other.kind_ && (kind_ != Domain || task_error_ == other.task_error_);
  }
  // Comparing with a bare kind asks only "is it this kind?".
  friend constexpr bool operator==(ApplicationError error, Kind kind) { return error.kind_ == kind; }

  friend void PrintTo(const ApplicationError& error, std::ostream* os);

 private:
  Kind kind_;
  TaskError task_error_ = TaskError::BlankText;
};

// The bare name of a kind ("Domain" without its task error).
std::string_view application_error_kind_name(ApplicationError::Kind kind);

// The one-line text form, also the debug text: the kind's name, and for
// `Domain` the task error's name form in parentheses, with no spaces:
// InvalidInput, Domain(UnknownRun), Domain(BlankText(Goal)).
std::string application_error_text(const ApplicationError& error);

// The fixed conversion of an application error into the collaboration
// layer's kind (engine reads of the task store). Every task refusal is
// `InvalidTransition`; kinds without a counterpart are `Storage`.
CollaborationErrorKind error_kind_from_task_error(const ApplicationError& error);

}  // namespace korvelin::vocab
