#pragma once
// Closed word lists that review requests carry as plain JSON text, spelt in
// snake_case (the task store keeps its own spellings of the same ideas).
// Names are matched exactly; a refusal lists them in this order.
#include <cstdint>
#include <string_view>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::summary {

// The reviewer's judgement on a task's current submission.
enum class ReviewOutcome : std::uint8_t { Accepted, NeedsEvidence, Rework };
inline constexpr std::string_view review_outcome_words[] = {"accepted", "needs_evidence", "rework"};
inline constexpr json::Words review_outcome_table{"ReviewOutcome", review_outcome_words};
constexpr const json::Words& describe(json::of<ReviewOutcome>) { return review_outcome_table; }

// The verdict on one acceptance criterion.
enum class AssessmentVerdict : std::uint8_t { Satisfied, NotSatisfied, Uncertain };
inline constexpr std::string_view assessment_verdict_words[] = {"satisfied", "not_satisfied", "uncertain"};
inline constexpr json::Words assessment_verdict_table{"AssessmentVerdict", assessment_verdict_words};
constexpr const json::Words& describe(json::of<AssessmentVerdict>) { return assessment_verdict_table; }

}  // namespace korvelin::collab::summary
