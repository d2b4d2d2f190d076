#pragma once
// The task's refusals: every task operation either applies its whole change
// or fails with one TaskError. Two text forms leave the process: the name
// form (stored inside application error texts, e.g. BlankText(Goal)) and
// the English message form given to agents.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace korvelin::vocab {

// Which required text was blank, in declared order.
enum class TextField : std::uint8_t {
  Goal,
  WorkScope,
  Deliverable,
  Criterion,
  RevisionReason,
  SubmissionSummary,
  ArtifactReference,
  CheckRecord,
  RemainingWork,
  RetryReason,
  ReviewRationale,
  Evidence,
  ReopenReason,
  ControlReason,
};
inline constexpr std::size_t text_field_count = 14;
std::string_view text_field_name(TextField field);

class TaskError {
 public:
  // Declared order matters: it is the order of the kinds' table.
  enum class Kind : std::uint8_t {
    BlankText,  // 1
    MissingDeliverables,  // 2
    MissingCriteria,  // 3
    StaleRevision,  // 4
    RevisionExhausted,  // 5
    Paused,  // 6
    Cancelled,  // 7
    Completed,  // 8
    AlreadyPaused,  // 9
    NotPaused,  // 10
    DuplicateAuthorization,  // 11
    AuthorizationPending,  // 12
    UnknownAuthorization,  // 13
    AuthorizationAlreadyUsed,  // 14
    AuthorizationTargetMismatch,  // 15
    InstanceMismatch,  // 16
    DuplicateRun,  // 17
    UnknownRun,  // 18
    RunInProgress,  // 19
    RunNotStarted,  // 20
    RunEnded,  // 21
    RunClosedForReview,  // 22
    InvalidRetry,  // 23
    ConflictingObservation,  // 24
    RevisionAlreadyAdopted,  // 25
    RevisionNotAdopted,  // 26
    DuplicateSubmission,  // 27
    UnknownSubmission,  // 28
    SubmissionNotCurrent,  // 29
    ReviewRequired,  // 30
    DuplicateReview,  // 31
    ActorNotAllowed,  // 32
    UnknownCriterion,  // 33
    DuplicateCriterion,  // 34
    MissingEvidence,  // 35
    IncompleteAcceptance,  // 36
    NotCompleted,  // 37
  };
  using enum Kind;
  static constexpr std::size_t kind_count = 37;

  // A bare kind converts implicitly (`fail(TaskError::UnknownRun)`); a
  // `BlankText` built this way names the field `Goal`, so build that one
  // with `blank_text`.
  constexpr TaskError(Kind kind) : kind_(kind) {}
  static constexpr TaskError blank_text(TextField field) {
    TaskError error(BlankText);
    error.field_ = field;
    return error;
  }

  constexpr Kind kind() const { return kind_; }
  // The blank field of `BlankText` (meaningless for other kinds).
  constexpr TextField field() const { return field_; }

  // The name form: the kind's name, for `BlankText` followed by the field in
  // parentheses: BlankText(ControlReason).
  std::string name() const;
  // The message form; `BlankText` gives the same message whatever the field.
  std::string_view message() const;

  // Full equality: two `BlankText` of different fields differ.
  bool operator==(const TaskError& other) const {
    return kind_ == other.kind_ && (kind_ != BlankText || field_ == other.field_);
  }
  // Comparing with a bare kind asks only "is it this kind?".
  friend constexpr bool operator==(TaskError error, Kind kind) { return error.kind_ == kind; }

  friend void PrintTo(const TaskError& error, std::ostream* os) { *os << error.name(); }

 private:
  Kind kind_;
  TextField field_ = TextField::Goal;
};

// The bare name of a kind ("BlankText" without its field).
std::string_view task_error_kind_name(TaskError::Kind kind);

}  // namespace korvelin::vocab
