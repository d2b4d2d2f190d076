#pragma once
// The report of one coordinator summary-only turn: where it stands, the
// scope the turn was shown and the decisions its reply made.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-collaboration/lab_state/question.hpp"
#include "korvelin-collaboration/lab_state/review_target.hpp"
#include "korvelin-collaboration/summary/review_vocabulary.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::summary {

// The fixed scope a summary-only turn was shown. The evidence bindings are
// kept as their JSON values: written back whole, their objects' members in
// byte order of their names.
struct SummaryContext {
  std::string id;
  std::string session_id;
  std::string attempt_id;
  std::vector<std::string> input_ids;
  std::map<std::string, lab_state::Question> questions;
  std::map<std::string, lab_state::ReviewTarget> reviews;  // by task id
  std::map<std::string, json::Value> evidence;  // by message id
  std::vector<std::string> material_ids;
  friend bool operator==(const SummaryContext& a, const SummaryContext& b);
};
const json::Record& describe(json::of<SummaryContext>);

enum class SummaryDecisionState : std::uint8_t { Pending, Applied, Superseded, Stale, Rejected, Unanswered };
const json::Words& describe(json::of<SummaryDecisionState>);

// What a summary decision settles: an answer text for its question, or the
// review to record on its task. Written {"Answer": text} or {"Review": {...}}.
namespace decision_subject {
struct Answer {
  std::string text;
  bool operator==(const Answer&) const = default;
};
}  // namespace decision_subject
struct DecisionSubject : std::variant<decision_subject::Answer, domain::Review> {
  using variant::variant;
};
const json::Variant& describe(json::of<DecisionSubject>);

// One attempt to register a review decision as a task review command.
struct ReviewAttempt {
  std::string command_id;
  std::uint64_t expected_version = 0;
  bool operator==(const ReviewAttempt&) const = default;
};
const json::Record& describe(json::of<ReviewAttempt>);

// One answer or review judgement of a summary-only turn.
struct SummaryDecision {
  std::string id;
  std::optional<std::string> question_id;
  std::optional<std::string> task_id;
  std::optional<std::string> submission_id;
  std::optional<std::uint32_t> revision;
  std::optional<ReviewOutcome> outcome;
  SummaryDecisionState state = SummaryDecisionState::Pending;
  std::string detail;
  std::optional<DecisionSubject> action;  // none when the turn gave nothing for this question or target
  std::vector<ReviewAttempt> attempts;    // empty for answer decisions
  bool operator==(const SummaryDecision&) const = default;
};
const json::Record& describe(json::of<SummaryDecision>);

enum class SummaryReportStatus : std::uint8_t { AwaitingResult, Pending, Applied, Partial, Invalid, Failed, Incomplete };
const json::Words& describe(json::of<SummaryReportStatus>);

struct SummaryReport {
  std::string turn_id;  // also the report's key in the conversation state
  SummaryReportStatus status = SummaryReportStatus::AwaitingResult;
  std::uint64_t sequence = 0;
  std::string coordinator_id;
  std::string summary;
  std::optional<std::string> detail;
  SummaryContext context;
  bool result_observed = false;
  bool native_success = false;
  std::vector<SummaryDecision> decisions;
  bool operator==(const SummaryReport&) const = default;
};
const json::Record& describe(json::of<SummaryReport>);

}  // namespace korvelin::collab::summary
