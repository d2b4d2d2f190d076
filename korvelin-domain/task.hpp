#pragma once
// The task aggregate: one unit of work with its requirement revisions,
// authorizations, runs, submissions, reviews, reopenings, pauses and
// coordinator changes. The task store keeps only the accepted commands and
// rebuilds a task by replaying them through these operations.
//
// Every operation checks in a fixed order, refuses with the first failing
// check's TaskError and changes nothing before all checks have passed. An
// exact repeat of a recorded fact, revocation or withdrawal succeeds without
// a second change, so replays and retried commands are harmless. Lists only
// grow; lookups are linear by exact id.
#include "korvelin-domain/task_records.hpp"
#include "korvelin-vocab/task_error.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::domain::task {

using vocab::TaskError;
using vocab::TextField;
template <class T>
using TaskResult = std::expected<T, TaskError>;

// The domain form of the requirements (the stored form also carries Fine
// rules, which the task store keeps beside the task).
struct Requirements {
  std::string goal;
  std::string work_scope;
  std::vector<std::string> deliverables;
  std::vector<std::string> acceptance_criteria;
  bool operator==(const Requirements&) const = default;

  // In order: blank goal, blank work scope, no deliverables, no criteria,
  // each blank deliverable, each blank criterion.
  static TaskResult<Requirements> create(std::string goal, std::string work_scope,
                                         std::vector<std::string> deliverables,
                                         std::vector<std::string> acceptance_criteria);
};

struct Revision {
  Requirements requirements;
  std::optional<std::string> reason;  // none on the initial revision
  std::uint32_t number = 1;
  bool operator==(const Revision&) const = default;
};

// A command id with its reason: how an authorization was revoked or a run
// withdrawn.
struct CommandReason {
  std::string command_id;
  std::string reason;
  bool operator==(const CommandReason&) const = default;
};

struct Authorization {
  std::string id;
  std::string instance_id;
  ExecutionTarget target;
  std::uint32_t revision = 0;
  std::optional<std::string> consumed_by;  // the run that used it
  std::optional<CommandReason> revoked;
  bool operator==(const Authorization&) const = default;

  bool open() const { return !consumed_by && !revoked; }
};

struct RunRetry {
  std::string after;  // the run it retries
  std::string reason;
  bool operator==(const RunRetry&) const = default;
};

struct Run {
  std::string id;
  std::string authorization_id;
  std::string instance_id;
  std::vector<std::uint32_t> adopted_revisions;  // in adoption order
  std::optional<RunRetry> retry;
  std::optional<std::string> coordinator_id;  // the task's coordinator at dispatch
  std::optional<CommandReason> withdrawal;
  std::uint32_t dispatched_revision = 0;
  bool delivered = false;
  bool started = false;
  bool review_closed = false;
  std::optional<ExitOutcome> exit;
  bool operator==(const Run&) const = default;

  // No exit and no withdrawal.
  bool live() const { return !exit && !withdrawal; }
  // The highest adopted revision, or the dispatched one when none was adopted.
  std::uint32_t covered_revision() const;
};

struct RunWithdrawal {
  std::string run_id;
  std::string command_id;
  std::string reason;
  std::string actor;  // "user", or "coordinator:" followed by the coordinator's id
  std::uint64_t at_ms = 0;
  bool operator==(const RunWithdrawal&) const = default;
};

struct SubmissionContent {
  std::string summary;
  std::vector<std::string> artifacts;
  std::vector<std::string> checks;
  std::vector<std::string> remaining_work;
  SubmissionOutcome outcome = SubmissionOutcome::completed;
  bool operator==(const SubmissionContent&) const = default;
};

struct Submission {
  std::string id;
  std::string run_id;
  SubmissionContent content;
  std::uint32_t revision = 0;  // the revision the run says it worked on
  bool operator==(const Submission&) const = default;

  // The content with outcome `completed`; refuses a blank summary, then the
  // first blank artifact, check and remaining-work item, in that order.
  static TaskResult<SubmissionContent> from_fact(std::string summary, std::vector<std::string> artifacts,
                                                 std::vector<std::string> checks,
                                                 std::vector<std::string> remaining_work);
};

// A review decision as the task keeps it: the stored review plus the actor.
struct Review {
  std::string id;
  std::string submission_id;
  std::string rationale;
  std::vector<Assessment> assessments;
  std::optional<std::string> actor;  // the deciding coordinator; none for the user
  std::uint32_t revision = 0;
  ReviewOutcome outcome = ReviewOutcome::Accepted;
  bool operator==(const Review&) const = default;
};

struct Reopening {
  std::string acceptance;  // the review whose acceptance was withdrawn
  std::string reason;
  std::optional<std::string> actor;
  ReopenDestination destination = ReopenDestination::Review;
  bool operator==(const Reopening&) const = default;
};

struct CoordinatorChange {
  std::string command_id;
  std::string reason;
  std::optional<std::string> previous;
  std::optional<std::string> coordinator;
  bool operator==(const CoordinatorChange&) const = default;
};

enum class ControlKind : std::uint8_t { Pause, Resume, Cancel };

struct ControlEntry {
  std::optional<std::string> reason;  // none for a resume
  ControlKind kind = ControlKind::Pause;
  bool operator==(const ControlEntry&) const = default;
};

enum class ControlState : std::uint8_t { Active, Paused, Cancelled };

enum class TaskStage : std::uint8_t {
  AwaitingAuthorization,
  PendingExecution,
  Running,
  AwaitingReview,
  Completed,
  NeedsAttention,
};

enum class TaskStatus : std::uint8_t {
  AwaitingAuthorization,
  PendingExecution,
  Running,
  AwaitingReview,
  Completed,
  NeedsAttention,
  Paused,
  Cancelled,
};
inline constexpr std::string_view task_status_words[] = {
    "AwaitingAuthorization", "PendingExecution", "Running", "AwaitingReview",
    "Completed",             "NeedsAttention",   "Paused",  "Cancelled",
};
inline constexpr json::Words task_status_table{"TaskStatus", task_status_words};
constexpr const json::Words& describe(json::of<TaskStatus>) { return task_status_table; }

// The status text, exactly the value's name.
std::string_view task_status_text(TaskStatus status);

class Task {
 public:
  std::string project_id;
  std::string id;
  std::vector<CoordinatorChange> coordinator_history;
  std::vector<Revision> revisions;  // never empty; the last is current
  std::vector<Authorization> authorizations;
  std::vector<Run> runs;  // dispatch order; the last is the newest
  std::vector<RunWithdrawal> run_withdrawals;
  std::vector<Submission> submissions;
  std::vector<Review> reviews;
  std::vector<Reopening> reopenings;
  std::vector<ControlEntry> controls;
  std::optional<std::string> coordinator_id;
  std::optional<std::string> review_candidate;
  std::optional<std::string> acceptance;
  ControlState control = ControlState::Active;
  TaskStage stage = TaskStage::AwaitingAuthorization;

  bool operator==(const Task&) const = default;

  // The effect of `Create`: revision 1 with the given requirements, Active,
  // AwaitingAuthorization, every list empty. Cannot fail.
  static Task create(std::string project_id, std::string id, std::optional<std::string> coordinator_id,
                     Requirements requirements);

  TaskStatus status() const;
  std::uint32_t current_revision() const;
  // The submission awaiting review, if the candidate names one.
  const Submission* current_candidate() const;
  // No live run is review-closed or covers the current revision or later,
  // the task is Active, and it awaits authorization or needs attention.
  bool current_revision_is_free() const;

  // Lookups by exact id.
  const Run* find_run(std::string_view run_id) const;
  const Authorization* find_authorization(std::string_view authorization_id) const;

  // Authorization, dispatch and coordinator changes.
  TaskResult<void> authorize(std::string authorization_id, std::uint32_t revision, std::string instance_id,
                             ExecutionTarget target);
  TaskResult<void> revoke_authorization(std::string authorization_id, std::string command_id,
                                        std::optional<std::string> actor, std::string reason);
  TaskResult<void> dispatch(std::string run_id, std::string authorization_id, std::optional<RunRetry> retry);
  TaskResult<void> withdraw_run(std::string run_id, std::string command_id, std::optional<std::string> actor,
                                std::string reason, std::uint64_t at_ms);
  TaskResult<void> handoff(std::string command_id, std::optional<std::string> coordinator, std::string reason);
  TaskResult<void> rebind_coordinator(std::string command_id, std::optional<std::string> coordinator,
                                      std::string reason);

  // Facts about runs (accepted whatever the control state).
  TaskResult<void> record_delivery(std::string_view run_id);
  TaskResult<void> record_started(std::string_view run_id);
  TaskResult<void> record_adoption(std::string_view run_id, std::string_view authorization_id);
  TaskResult<void> record_exit(std::string_view run_id, ExitOutcome outcome);
  TaskResult<void> record_submission(std::string submission_id, std::string run_id, std::uint32_t revision,
                                     SubmissionContent content);

  // Review, reopening, revision and control.
  TaskResult<void> review(Review review);
  TaskResult<void> reopen(std::optional<std::string> actor, ReopenDestination destination, std::string reason);
  TaskResult<void> reopen_bound(std::optional<std::string> actor, ReopenDestination destination,
                                std::string reason, std::string command_id, std::optional<std::string> coordinator);
  // The new revision number.
  TaskResult<std::uint32_t> revise(std::uint32_t revision, Requirements requirements, std::string reason);
  TaskResult<void> pause(std::string reason);
  TaskResult<void> resume();
  TaskResult<void> cancel(std::string reason);

 private:
  Run* run_mut(std::string_view run_id);
  Authorization* authorization_mut(std::string_view authorization_id);
  bool any_live_run() const;
  bool actor_allowed(const std::optional<std::string>& actor) const;
  bool is_current_run(std::size_t k) const;
  void refresh_stage(std::size_t k);
  void change_coordinator(std::string command_id, std::optional<std::string> coordinator, std::string reason);
  void close_newest_run_for_review(const char* invariant);
  TaskResult<void> check_reopen(const std::optional<std::string>& actor, std::string_view reason) const;
  void apply_reopen(std::optional<std::string> actor, ReopenDestination destination, std::string reason);
};

}  // namespace korvelin::domain::task
