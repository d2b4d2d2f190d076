#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "korvelin-support/json/testing.hpp"
#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/tasks/review.hpp"

namespace korvelin::web::tasks {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::text_only;

ReviewInput valid_input() {
  return ReviewInput{"cmd-1", "12", 3, "sub-1", collab::summary::ReviewOutcome::NeedsEvidence, "needs a test run",
                     {AssessmentInput{0,
                                      collab::summary::AssessmentVerdict::NotSatisfied,
                                      {EvidenceInput{EvidenceInputSource::LabObservation, "no test output"}}}}};
}

TEST(ReviewRequestForm, ReadsObjectAndArrayForms) {
  const ReviewInput expected = valid_input();
  expect_reads<ReviewInput>({
      {R"({"assessments":[{"criterion_index":0,"verdict":"not_satisfied","evidence":)"
       R"([{"source":"lab_observation","detail":"no test output"}]}],"rationale":"needs a test run",)"
       R"("outcome":"needs_evidence","submission_id":"sub-1","revision":3,"expected_version":"12","command_id":"cmd-1"})",
       expected},
      {R"(["cmd-1","12",3,"sub-1","needs_evidence","needs a test run",)"
       R"([[0,"not_satisfied",[["lab_observation","no test output"]]]]])",
       expected},
      {R"(["cmd-1","12",3,"sub-1","needs_evidence","needs a test run",)"
       R"([[0,{"not_satisfied":null},[{"source":{"lab_observation":null},"detail":"no test output"}]]]])",
       expected},
  });
  expect_reads<ReviewInput>(
      {{R"(["c","1",4294967295,"s","rework","r",[]])",
        ReviewInput{"c", "1", 4294967295u, "s", collab::summary::ReviewOutcome::Rework, "r", {}}}});
}

TEST(ReviewRequestForm, Refusals) {
  expect_refusals<ReviewInput>({
      {R"(["c","1",3,"s","rework","r"])", "invalid length 6, expected struct ReviewInput with 7 elements"},
      {R"({"command_id":"c","expected_version":8,"revision":3,"submission_id":"s","outcome":"rework",)"
       R"("rationale":"r","assessments":[]})",
       "invalid type: integer `8`, expected a string"},
      {R"(["c","1",4294967296,"s","rework","r",[]])", "invalid value: integer `4294967296`, expected u32"},
      {R"({"command_id":"c","expected_version":"1","revision":3,"submission_id":"s","outcome":"rework",)"
       R"("rationale":"r"})",
       "missing field `assessments`"},
      {R"(["c","1",3,"s","NeedsEvidence","r",[]])",
       "unknown variant `NeedsEvidence`, expected one of `accepted`, `needs_evidence`, `rework`"},
      {R"(["c","1",3,"s","rework","r",[{"criterion_index":0,"verdict":"satisfied","evidence":[],"note":1}]])",
       "unknown field `note`, expected one of `criterion_index`, `verdict`, `evidence`"},
      {R"(["c","1",3,"s","rework","r",[[0,"Satisfied",[]]]])",
       "unknown variant `Satisfied`, expected one of `satisfied`, `not_satisfied`, `uncertain`"},
      {R"(["c","1",3,"s","rework","r",[[-1,"satisfied",[]]]])", "invalid value: integer `-1`, expected u64"},
      {R"(["c","1",3,"s","rework","r",[[1.5,"satisfied",[]]]])", "invalid type: floating point `1.5`, expected u64"},
      {R"(["c","1",3,"s","rework","r",[[0,"satisfied"]]])",
       "invalid length 2, expected struct AssessmentInput with 3 elements"},
      {R"(["c","1",3,"s","rework","r",[[0,"satisfied",[{"source":"Executor_Report","detail":"d"}]]]])",
       "unknown variant `Executor_Report`, expected one of `executor_report`, `lab_observation`, `user_confirmation`"},
      {R"(["c","1",3,"s","rework","r",[[0,"satisfied",[{"message_id":"m","detail":"d"}]]]])",
       "unknown field `message_id`, expected `source` or `detail`"},
  });
  expect_refusals<ReviewInput>({{R"(["c","1",3,"s","rework","r",[],"x"])", "trailing characters"}}, text_only);
}

// "ok", or the API code that the routes answer for the failure.
std::string code_of(const std::expected<ReviewCommand, service::ServiceError>& result) {
  return result ? "ok" : std::string(routes::from_service_error(result.error()).code);
}

TEST(ReviewRequestConversion, ChecksEveryField) {
  struct Row {
    const char* what;
    std::function<void(ReviewInput&)> change;
    std::string code;
  };
  const Row rows[] = {
      {"as given", [](ReviewInput&) {}, "ok"},
      {"command id of 512 bytes", [](ReviewInput& r) { r.command_id = std::string(512, 'c'); }, "ok"},
      {"command id of 513 bytes", [](ReviewInput& r) { r.command_id = std::string(513, 'c'); }, "invalid_request"},
      {"empty command id", [](ReviewInput& r) { r.command_id.clear(); }, "invalid_request"},
      {"submission id with a space", [](ReviewInput& r) { r.submission_id = "sub 1"; }, "invalid_request"},
      {"submission id of 513 bytes", [](ReviewInput& r) { r.submission_id = std::string(513, 's'); },
       "invalid_request"},
      {"revision 0", [](ReviewInput& r) { r.revision = 0; }, "invalid_request"},
      {"rationale of 16,384 bytes", [](ReviewInput& r) { r.rationale = std::string(16'384, 'r'); }, "ok"},
      {"rationale of 16,385 bytes", [](ReviewInput& r) { r.rationale = std::string(16'385, 'r'); },
       "invalid_request"},
      {"empty rationale", [](ReviewInput& r) { r.rationale.clear(); }, "invalid_request"},
      {"blank rationale", [](ReviewInput& r) { r.rationale = " \t\u3000"; }, "invalid_request"},
      {"100 assessments", [](ReviewInput& r) { r.assessments.resize(100); }, "ok"},
      {"101 assessments", [](ReviewInput& r) { r.assessments.resize(101); }, "invalid_request"},
      {"no assessment", [](ReviewInput& r) { r.assessments.clear(); }, "ok"},
      {"version 0", [](ReviewInput& r) { r.expected_version = "0"; }, "ok"},
      {"version +7", [](ReviewInput& r) { r.expected_version = "+7"; }, "ok"},
      {"version 2^64 - 1", [](ReviewInput& r) { r.expected_version = "18446744073709551615"; }, "ok"},
      {"version 07", [](ReviewInput& r) { r.expected_version = "07"; }, "invalid_request"},
      {"version -1", [](ReviewInput& r) { r.expected_version = "-1"; }, "invalid_request"},
      {"empty version", [](ReviewInput& r) { r.expected_version.clear(); }, "invalid_request"},
      {"version ++7", [](ReviewInput& r) { r.expected_version = "++7"; }, "invalid_request"},
      {"version of 21 digits", [](ReviewInput& r) { r.expected_version = "100000000000000000000"; },
       "invalid_request"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ReviewInput input = valid_input();
    row.change(input);
    EXPECT_EQ(code_of(review_command_from_input(std::move(input), "task-1")), row.code);
  }
}

TEST(ReviewRequestConversion, BuildsTheReviewCommand) {
  ReviewInput input = valid_input();
  input.expected_version = "+12";
  input.assessments.push_back(AssessmentInput{4,
                                              collab::summary::AssessmentVerdict::Uncertain,
                                              {EvidenceInput{EvidenceInputSource::UserConfirmation, "asked"},
                                               EvidenceInput{EvidenceInputSource::ExecutorReport, "log"}}});
  const auto command = review_command_from_input(std::move(input), "task-1");
  ASSERT_TRUE(command.has_value());
  const ReviewCommand expected{
      "task-1",
      "cmd-1",
      "sub-1",
      "needs a test run",
      {domain::Assessment{0, domain::Verdict::NotSatisfied, {{domain::EvidenceSource::LabObservation, "no test output"}}},
       domain::Assessment{4,
                          domain::Verdict::Uncertain,
                          {{domain::EvidenceSource::UserConfirmation, "asked"},
                           {domain::EvidenceSource::ExecutorReport, "log"}}}},
      12,
      3,
      domain::ReviewOutcome::NeedsEvidence};
  EXPECT_EQ(*command, expected);
}

}  // namespace
}  // namespace korvelin::web::tasks
