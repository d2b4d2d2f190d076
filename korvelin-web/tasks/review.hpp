#pragma once
// The task review route's conversion of its body into the review command:
// every member is checked, in a fixed order, before any store is touched.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "korvelin-domain/task_records.hpp"
#include "korvelin-web/service/error.hpp"
#include "korvelin-web/tasks/review_input.hpp"

namespace korvelin::web::tasks {

inline constexpr std::size_t kMaxRationaleBytes = 16'384;
inline constexpr std::size_t kMaxAssessments = 100;

// What the application layer takes to review a task's current submission.
struct ReviewCommand {
  std::string task_id;
  std::string command_id;
  std::string submission_id;
  std::string rationale;
  std::vector<domain::Assessment> assessments;
  std::uint64_t expected_version = 0;
  std::uint32_t revision = 0;
  domain::ReviewOutcome outcome = domain::ReviewOutcome::Accepted;
  bool operator==(const ReviewCommand&) const = default;
};

// One assessment of the body in the task record's terms. The body's reader
// has already settled its form; nothing in it can be refused here today.
std::expected<domain::Assessment, service::ServiceError> assessment_from_input(const AssessmentInput& input);

// Checks in this order, the first failure answering "invalid_request": the
// command id and the submission id (identifiers of at most 512 bytes), a
// revision other than 0, a rationale of at most 16,384 bytes that is not
// blank, at most 100 assessments (a refused one answers its own error), and
// an expected version in decimal (an optional "+", no leading zero).
std::expected<ReviewCommand, service::ServiceError> review_command_from_input(ReviewInput input, std::string task_id);

}  // namespace korvelin::web::tasks
