#include "korvelin-web/tasks/review.hpp"

#include <utility>

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-web/service/decimal.hpp"

namespace korvelin::web::tasks {
namespace {

bool is_identifier(std::string_view text) {
  return text.size() <= vocab::identity::max_id_bytes && vocab::identity::check(text).has_value();
}

domain::Verdict verdict_of(collab::summary::AssessmentVerdict verdict) {
  switch (verdict) {
    case collab::summary::AssessmentVerdict::Satisfied:
      return domain::Verdict::Satisfied;
    case collab::summary::AssessmentVerdict::NotSatisfied:
      return domain::Verdict::NotSatisfied;
    case collab::summary::AssessmentVerdict::Uncertain:
      break;
  }
  return domain::Verdict::Uncertain;
}

domain::EvidenceSource source_of(EvidenceInputSource source) {
  switch (source) {
    case EvidenceInputSource::ExecutorReport:
      return domain::EvidenceSource::ExecutorReport;
    case EvidenceInputSource::LabObservation:
      return domain::EvidenceSource::LabObservation;
    case EvidenceInputSource::UserConfirmation:
      break;
  }
  return domain::EvidenceSource::UserConfirmation;
}

domain::ReviewOutcome outcome_of(collab::summary::ReviewOutcome outcome) {
  switch (outcome) {
    case collab::summary::ReviewOutcome::Accepted:
      return domain::ReviewOutcome::Accepted;
    case collab::summary::ReviewOutcome::NeedsEvidence:
      return domain::ReviewOutcome::NeedsEvidence;
    case collab::summary::ReviewOutcome::Rework:
      break;
  }
  return domain::ReviewOutcome::Rework;
}

}  // namespace

std::expected<domain::Assessment, service::ServiceError> assessment_from_input(const AssessmentInput& input) {
  domain::Assessment assessment;
  assessment.criterion_index = input.criterion_index;
  assessment.verdict = verdict_of(input.verdict);
  assessment.evidence.reserve(input.evidence.size());
  for (const EvidenceInput& evidence : input.evidence) {
    assessment.evidence.emplace_back(source_of(evidence.source), evidence.detail);
  }
  return assessment;
}

std::expected<ReviewCommand, service::ServiceError> review_command_from_input(ReviewInput input, std::string task_id) {
  const auto invalid = std::unexpected(service::ServiceError::InvalidRequest);
  if (!is_identifier(input.command_id) || !is_identifier(input.submission_id)) return invalid;
  if (input.revision == 0) return invalid;
  if (input.rationale.size() > kMaxRationaleBytes || support::utf8::is_blank(input.rationale)) return invalid;
  if (input.assessments.size() > kMaxAssessments) return invalid;
  std::vector<domain::Assessment> assessments;
  assessments.reserve(input.assessments.size());
  for (const AssessmentInput& entry : input.assessments) {
    auto converted = assessment_from_input(entry);
    if (!converted) return std::unexpected(converted.error());
    assessments.push_back(std::move(*converted));
  }
  const auto expected_version = service::parse_decimal_id(input.expected_version);
  if (!expected_version) return std::unexpected(expected_version.error());
  return ReviewCommand{std::move(task_id),
                       std::move(input.command_id),
                       std::move(input.submission_id),
                       std::move(input.rationale),
                       std::move(assessments),
                       *expected_version,
                       input.revision,
                       outcome_of(input.outcome)};
}

}  // namespace korvelin::web::tasks
