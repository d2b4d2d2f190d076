#pragma once
// The collaboration layer's one failure vocabulary: 69 kinds in a fixed order,
// each with a name (its debug form, also part of stored command ids), a wire
// code for API bodies and tool answers, and a fixed Chinese message.
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace korvelin::vocab {

// Names the native start-up whose process end has not been confirmed yet.
struct StartupClosureId {
  std::uint64_t value = 0;
  bool operator==(const StartupClosureId&) const = default;
};

class CollaborationErrorKind {
 public:
  // Declared order matters: it is the order of the kinds' table.
  enum class Tag : std::uint8_t {
    InvalidInput,  // 0
    NotFound,  // 1
    Forbidden,  // 2
    AuthorizationRequired,  // 3
    VersionConflict,  // 4
    IdempotencyConflict,  // 5
    ProjectWorkspaceConflict,  // 6
    ProjectRelocationPending,  // 7
    ProjectNotInactive,  // 8
    ProjectOriginalWorkspaceExists,  // 9
    ProjectRelocationPreviewChanged,  // 10
    ProjectRelocationBackupIncomplete,  // 11
    BridgeNameConflict,  // 12
    OpenCodeConfigurationInvalid,  // 13
    ResumeModelChanged,  // 14
    ResumeModelUnregistered,  // 15
    InvalidTransition,  // 16
    CoordinatorLocked,  // 17
    WorkerInstanceBusy,  // 18
    TurnActive,  // 19
    BudgetExhausted,  // 20
    ReportedBudgetExhausted,  // 21
    BudgetUsageUnknown,  // 22
    Unsupported,  // 23
    Storage,  // 24
    Busy,  // 25
    StartupClosureUnconfirmed,  // 26
    CorruptStore,  // 27
    AlreadyOwned,  // 28
    InvalidPlan,  // 29
    DependencyUnsatisfied,  // 30
    HumanReviewRequired,  // 31
    IndependentReviewSourceChanged,  // 32
    IndependentReviewSourcePaused,  // 33
    IndependentReviewNotIndependent,  // 34
    IndependentReviewMaterialsChanged,  // 35
    IndependentReviewRevisionPending,  // 36
    ExecutionPolicyRequired,  // 37
    NoExecutorAvailable,  // 38
    ExecutorUnavailable,  // 39
    MemberAssignmentRequired,  // 40
    TaskRuleRequired,  // 41
    CurrentTurnUnavailable,  // 42
    CurrentMemberRangeChanged,  // 43
    CurrentInputUncertain,  // 44
    ScheduledCheckInputTooLong,  // 45
    MemberAssignmentSourcePending,  // 46
    MentionedExecutorUnavailable,  // 47
    ModelChoiceRefused,  // 48
    RetryLimitExhausted,  // 49
    SideEffectCheckRequired,  // 50
    ConfigurationConfirmationRequired,  // 51
    ConfigurationChanged,  // 52
    UnsupportedConfiguration,  // 53
    ResourceBridgeUnavailable,  // 54
    WorkspaceParentNotFound,  // 55
    WorkspaceParentNotDirectory,  // 56
    WorkspaceTargetExists,  // 57
    WorkspaceNameInvalid,  // 58
    WorkspaceNotWritable,  // 59
    WorkspaceUnreadable,  // 60
    MaterialPathForbidden,  // 61
    MaterialSourceChanged,  // 62
    MaterialSourceUnreadable,  // 63
    MaterialContentUnavailable,  // 64
    ExperimentLedgerCapacity,  // 65
    ExperimentLedgerManaged,  // 66
    MaterialCommentCapacity,  // 67
    MaterialCommentReplyCapacity,  // 68
  };
  using enum Tag;
  static constexpr std::size_t count = 69;

  // A bare tag converts implicitly, so `fail(CollaborationErrorKind::NotFound)`
  // works; `StartupClosureUnconfirmed` built this way carries id 0.
  constexpr CollaborationErrorKind(Tag tag) : tag_(tag) {}
  static constexpr CollaborationErrorKind startup_closure_unconfirmed(StartupClosureId id) {
    CollaborationErrorKind kind(StartupClosureUnconfirmed);
    kind.closure_id_ = id.value;
    return kind;
  }

  constexpr Tag tag() const { return tag_; }
  // The carried id of `StartupClosureUnconfirmed` (0 for every other kind).
  constexpr StartupClosureId closure_id() const { return {closure_id_}; }

  // The wire code, e.g. "invalid_request" for `InvalidInput`.
  std::string_view code() const;
  // The display form: the kind's fixed message, never its name or code.
  std::string_view message() const;
  // The kind's name as declared, e.g. "VersionConflict".
  std::string_view name() const;
  // The debug form: the name, and for `StartupClosureUnconfirmed` the id as
  // in StartupClosureUnconfirmed(StartupClosureId(7)).
  std::string debug_text() const;

  // Full equality: kind and carried id.
  bool operator==(const CollaborationErrorKind&) const = default;
  // Comparing with a bare tag asks only "is it this kind?".
  friend constexpr bool operator==(CollaborationErrorKind kind, Tag tag) { return kind.tag_ == tag; }

  friend void PrintTo(const CollaborationErrorKind& kind, std::ostream* os) { *os << kind.debug_text(); }

 private:
  Tag tag_;
  std::uint64_t closure_id_ = 0;
};

// The kind of a failed SQLite call, from its result code (extended codes
// allowed): busy or locked is `Busy`, everything else `Storage`. Failures of
// the database layer that carry no result code are `Storage` without calling
// this.
namespace store {
CollaborationErrorKind error_kind_from_sqlite(int result_code);
}  // namespace store

}  // namespace korvelin::vocab
