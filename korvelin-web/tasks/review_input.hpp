#pragma once
// The body of the task review route, POST /api/v1/tasks/{id}/review: the
// reviewer's judgement with one assessment per acceptance criterion. Every
// member is required and unknown members are refused at every level; the
// checks on what the members hold come after reading.
#include <cstdint>
#include <string>
#include <vector>

#include "korvelin-collaboration/summary/review_vocabulary.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::web::tasks {

// Where a piece of evidence comes from, as the review body spells it.
enum class EvidenceInputSource : std::uint8_t { ExecutorReport, LabObservation, UserConfirmation };
const json::Words& describe(json::of<EvidenceInputSource>);

struct EvidenceInput {
  EvidenceInputSource source = EvidenceInputSource::ExecutorReport;
  std::string detail;
  bool operator==(const EvidenceInput&) const = default;
};
const json::Record& describe(json::of<EvidenceInput>);

struct AssessmentInput {
  std::uint64_t criterion_index = 0;
  collab::summary::AssessmentVerdict verdict = collab::summary::AssessmentVerdict::Satisfied;
  std::vector<EvidenceInput> evidence;
  bool operator==(const AssessmentInput&) const = default;
};
const json::Record& describe(json::of<AssessmentInput>);

struct ReviewInput {
  std::string command_id;
  std::string expected_version;  // decimal text, parsed by the route
  std::uint32_t revision = 0;
  std::string submission_id;
  collab::summary::ReviewOutcome outcome = collab::summary::ReviewOutcome::Accepted;
  std::string rationale;
  std::vector<AssessmentInput> assessments;
  bool operator==(const ReviewInput&) const = default;
};
const json::Record& describe(json::of<ReviewInput>);

}  // namespace korvelin::web::tasks
