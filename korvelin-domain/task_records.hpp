#pragma once
// The stored JSON forms of a task's commands and of what they carry:
// requirements, reviews with their assessments, facts about runs with their
// kinds and submissions, and the sixteen task commands. Every accepted task
// command is kept as one step in this form and replayed from it, so the
// written text is a stored format: members in declaration order, the same
// value always giving the same bytes.
//
// Reading is structural only: ids, blank texts and revisions are checked
// when a command is applied to a task, not here.
//
// The small enumerations are shared with the task aggregate (task.hpp).
#include "korvelin-domain/fine_rules.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvelin::domain {

// ------------------------------------------------------------------ enumerations

enum class ExitOutcome : std::uint8_t { Succeeded, Failed, Interrupted };
inline constexpr std::string_view exit_outcome_words[] = {"Succeeded", "Failed", "Interrupted"};
inline constexpr json::Words exit_outcome_table{"ExitOutcome", exit_outcome_words};
constexpr const json::Words& describe(json::of<ExitOutcome>) { return exit_outcome_table; }

// A submission's outcome; written in lower case, unlike the other task words.
enum class CompletionState : std::uint8_t { completed, blocked, no_change };
using SubmissionOutcome = CompletionState;
inline constexpr std::string_view completion_state_words[] = {"completed", "blocked", "no_change"};
inline constexpr json::Words completion_state_table{"CompletionState", completion_state_words};
constexpr const json::Words& describe(json::of<CompletionState>) { return completion_state_table; }

enum class ReviewOutcome : std::uint8_t { Accepted, NeedsEvidence, Rework };
inline constexpr std::string_view review_outcome_words[] = {"Accepted", "NeedsEvidence", "Rework"};
inline constexpr json::Words review_outcome_table{"ReviewOutcome", review_outcome_words};
constexpr const json::Words& describe(json::of<ReviewOutcome>) { return review_outcome_table; }

enum class Verdict : std::uint8_t { Satisfied, NotSatisfied, Uncertain };
inline constexpr std::string_view verdict_words[] = {"Satisfied", "NotSatisfied", "Uncertain"};
inline constexpr json::Words verdict_table{"Verdict", verdict_words};
constexpr const json::Words& describe(json::of<Verdict>) { return verdict_table; }

// Where a piece of evidence comes from.
enum class EvidenceSource : std::uint8_t { ExecutorReport, LabObservation, UserConfirmation };
using Source = EvidenceSource;
inline constexpr std::string_view evidence_source_words[] = {"ExecutorReport", "LabObservation", "UserConfirmation"};
inline constexpr json::Words evidence_source_table{"EvidenceSource", evidence_source_words};
constexpr const json::Words& describe(json::of<EvidenceSource>) { return evidence_source_table; }

enum class ReopenDestination : std::uint8_t { Review, Rework };
inline constexpr std::string_view reopen_destination_words[] = {"Review", "Rework"};
inline constexpr json::Words reopen_destination_table{"ReopenDestination", reopen_destination_words};
constexpr const json::Words& describe(json::of<ReopenDestination>) { return reopen_destination_table; }

// ------------------------------------------------------------------ requirements

// The stored and command form; the task keeps the first four (task.hpp),
// the task store keeps `fine_rules` beside the task. Undeclared members are
// skipped; `fine_rules` is left out when none and never written as null.
struct Requirements {
  std::string goal;
  std::string work_scope;
  std::vector<std::string> deliverables;
  std::vector<std::string> acceptance_criteria;
  std::optional<FineToolRules> fine_rules;
  bool operator==(const Requirements&) const = default;
};
const json::Record& describe(json::of<Requirements>);

// ------------------------------------------------------------------ reviews

// One judged acceptance criterion (0-based index into the revision's
// criteria) with its evidence pairs.
struct Assessment {
  std::uint64_t criterion_index = 0;
  Verdict verdict = Verdict::Satisfied;
  std::vector<std::pair<EvidenceSource, std::string>> evidence;
  bool operator==(const Assessment&) const = default;
};
const json::Record& describe(json::of<Assessment>);

// The stored form of a review, the payload of the `Review` command.
struct Review {
  std::string id;
  std::string submission_id;
  std::uint32_t revision = 0;
  ReviewOutcome outcome = ReviewOutcome::Accepted;
  std::string rationale;
  std::vector<Assessment> assessments;
  bool operator==(const Review&) const = default;
};
const json::Record& describe(json::of<Review>);

// ------------------------------------------------------------------ facts

// A run's result as offered for review (the fact's form). `outcome` is
// "completed" when missing and left out when "completed".
struct Submission {
  std::string id;
  std::string summary;
  std::vector<std::string> artifacts;
  std::vector<std::string> checks;
  std::vector<std::string> remaining_work;
  CompletionState outcome = CompletionState::completed;
  bool operator==(const Submission&) const = default;
};
const json::Record& describe(json::of<Submission>);

namespace fact_kind {
struct Delivery {
  bool operator==(const Delivery&) const = default;
};
struct Started {
  bool operator==(const Started&) const = default;
};
struct Adoption {
  std::string authorization;
  bool operator==(const Adoption&) const = default;
};
struct Exited {
  ExitOutcome outcome = ExitOutcome::Succeeded;
  bool operator==(const Exited&) const = default;
};
struct Submitted {
  Submission submission;
  bool operator==(const Submitted&) const = default;
};
struct Observation {
  std::string category;
  std::string detail;
  bool operator==(const Observation&) const = default;
};
}  // namespace fact_kind

// Externally tagged: "Delivery", "Started", {"Adoption":{...}},
// {"Exited":"Failed"}, {"Submitted":{...}}, {"Observation":{...}}.
struct FactKind : std::variant<fact_kind::Delivery, fact_kind::Started, fact_kind::Adoption, fact_kind::Exited,
                               fact_kind::Submitted, fact_kind::Observation> {
  using variant::variant;
};
const json::Variant& describe(json::of<FactKind>);

// The variant's name ("Delivery", "Adoption", ...).
std::string_view fact_kind_name(const FactKind& kind);

// One event of a run, carried by `RecordFact` and kept in the inbox.
struct Fact {
  std::string run_id;
  std::uint32_t revision = 0;
  std::string instance_id;
  FactKind kind;
  bool operator==(const Fact&) const = default;
};
const json::Record& describe(json::of<Fact>);

// ------------------------------------------------------------------ commands

namespace execution_target {
struct NewRun {
  bool operator==(const NewRun&) const = default;
};
struct ExistingRun {
  std::string run;
  bool operator==(const ExistingRun&) const = default;
};
}  // namespace execution_target

// What an authorization is for: "NewRun", or {"ExistingRun":"<run id>"}.
struct ExecutionTarget : std::variant<execution_target::NewRun, execution_target::ExistingRun> {
  using variant::variant;
};
using AuthorizationTarget = ExecutionTarget;
const json::Variant& describe(json::of<ExecutionTarget>);

namespace command {
struct Create {
  std::optional<std::string> coordinator;
  Requirements requirements;
  bool operator==(const Create&) const = default;
};
struct Authorize {
  std::string authorization;
  std::uint32_t revision = 0;
  std::string instance;
  ExecutionTarget target;
  bool operator==(const Authorize&) const = default;
};
struct Dispatch {
  std::string run;
  std::string authorization;
  // The run it retries (the task's newest) and why; written as null or as
  // the array ["<after>","<reason>"].
  std::optional<std::pair<std::string, std::string>> retry;
  bool operator==(const Dispatch&) const = default;
};
struct RevokeAuthorization {
  std::string authorization;
  std::string command_id;
  std::string reason;
  bool operator==(const RevokeAuthorization&) const = default;
};
struct Revise {
  std::uint32_t revision = 0;
  Requirements requirements;
  std::string reason;
  bool operator==(const Revise&) const = default;
};
struct Pause {
  std::string reason;
  bool operator==(const Pause&) const = default;
};
struct Resume {
  bool operator==(const Resume&) const = default;
};
struct Cancel {
  std::string reason;
  bool operator==(const Cancel&) const = default;
};
struct Reopen {
  ReopenDestination destination = ReopenDestination::Review;
  std::string reason;
  bool operator==(const Reopen&) const = default;
};
struct ReopenBound {
  ReopenDestination destination = ReopenDestination::Review;
  std::string reason;
  std::string command_id;
  std::optional<std::string> coordinator;
  bool operator==(const ReopenBound&) const = default;
};
struct Handoff {
  std::string command_id;
  std::optional<std::string> coordinator;
  std::string reason;
  bool operator==(const Handoff&) const = default;
};
struct RebindCoordinator {
  std::string command_id;
  std::optional<std::string> coordinator;
  std::string reason;
  bool operator==(const RebindCoordinator&) const = default;
};
struct WithdrawRun {
  std::string run;
  std::string command_id;
  std::string reason;
  std::uint64_t at_ms = 0;
  bool operator==(const WithdrawRun&) const = default;
};
struct ReconcileFact {
  std::string inbox_id;
  bool operator==(const ReconcileFact&) const = default;
};
}  // namespace command

// The sixteen task commands, externally tagged: each an object whose one
// member is named after the variant; `Resume` the bare string "Resume";
// `Review` and `RecordFact` hold a `Review` and a `Fact` record.
struct Command
    : std::variant<command::Create, command::Authorize, command::Dispatch, command::RevokeAuthorization,
                   command::Revise, command::Pause, command::Resume, command::Cancel, Review, command::Reopen,
                   command::ReopenBound, command::Handoff, command::RebindCoordinator, command::WithdrawRun, Fact,
                   command::ReconcileFact> {
  using variant::variant;
};
const json::Variant& describe(json::of<Command>);

// The variant's name ("Create", "RecordFact", ...).
std::string_view command_name(const Command& command);

}  // namespace korvelin::domain
