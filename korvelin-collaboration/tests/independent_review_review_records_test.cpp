// The stored records of independent review: sources, requests, settings, commands and reports.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/independent_review/review_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ independent review

independent_review::IndependentReviewSource review_source() {
  independent_review::IndependentReviewSource s;
  s.task_id = "task-1";
  s.task_version = "7";
  s.revision = 2;
  s.submission_id = "sub-1";
  s.run_id = "run-1";
  s.instance_id = "w1";
  s.requirements = domain::Requirements{"g", "s", {"d"}, {"c"}, std::nullopt};
  s.summary = "done";
  s.checks = {"ctest"};
  s.outcome = "ok";
  s.materials = {application::MaterialRef{"mat-1", "2"}};
  s.material_details = {
      independent_review::IndependentReviewMaterial{application::MaterialRef{"mat-1", "2"}, "T", "note", "reference"}};
  s.implementation_instances = {"w1"};
  return s;
}
const std::string review_source_text =
    R"({"task_id":"task-1","task_version":"7","revision":2,"submission_id":"sub-1","run_id":"run-1",)"
    R"("instance_id":"w1","coordinator_id":null,"requirements":{"goal":"g","work_scope":"s",)"
    R"("deliverables":["d"],"acceptance_criteria":["c"]},"summary":"done","artifacts":[],"checks":["ctest"],)"
    R"("remaining_work":[],"outcome":"ok","materials":[{"material_id":"mat-1","version":"2"}],)"
    R"("material_details":[{"material":{"material_id":"mat-1","version":"2"},"title":"T","kind":"note",)"
    R"("use_as":"reference"}],"implementation_instances":["w1"]})";

independent_review::IndependentReviewRequest review_request() {
  independent_review::IndependentReviewRequest r;
  r.id = "independent-review-1";
  r.command_id = "cmd-1";
  r.source = review_source();
  r.reviewer_instance_id = "w2";
  r.setting_version = "3";
  r.review_task_id = "task-2";
  r.requested_by = independent_review::review_actor::Coordinator{"coord"};
  r.requested_at_ms = "1700000000000";
  r.creation_command = "review-create-1";
  return r;
}

TEST(IndependentReviewRows, RequestWritesEveryMemberInOrder) {
  const std::string head = R"({"id":"independent-review-1","command_id":"cmd-1","source":)" + review_source_text +
                           R"(,"reviewer_instance_id":"w2","setting_version":"3","review_task_id":"task-2",)"
                           R"("requested_by":{"role":"coordinator","instance_id":"coord"},)"
                           R"("requested_at_ms":"1700000000000",)";
  expect_round_trip(review_request(), head + R"("receiver_coordinator_id":null,"creation_command":"review-create-1",)"
                                             R"("rule_ref":null,"rule_exception":false,"creation_result":null})");
  independent_review::IndependentReviewRequest created = review_request();
  created.requested_by = independent_review::review_actor::User{};
  created.receiver_coordinator_id = "coord";
  created.rule_ref = application::DispatchRuleRef{"rule-1", "2"};
  created.rule_exception = true;
  created.creation_result = json::parse_value(R"({"approval_id":"approval-1"})").value();
  const std::string user_head = head.substr(0, head.find(R"("requested_by")")) +
                                R"("requested_by":{"role":"user"},"requested_at_ms":"1700000000000",)";
  expect_round_trip(created, user_head + R"("receiver_coordinator_id":"coord","creation_command":"review-create-1",)"
                                         R"("rule_ref":{"rule_id":"rule-1","version":"2"},"rule_exception":true,)"
                                         R"("creation_result":{"approval_id":"approval-1"}})");
  // Absent optional members read as none; the actor's tag may stand last and
  // a "user" actor's other members are skipped.
  const std::string minimal = R"({"id":"independent-review-1","command_id":"cmd-1","source":)" + review_source_text +
                              R"(,"reviewer_instance_id":"w2","setting_version":"3","review_task_id":"task-2",)"
                              R"("requested_by":{"instance_id":"coord","role":"coordinator"},)"
                              R"("requested_at_ms":"1700000000000","creation_command":"review-create-1",)"
                              R"("rule_exception":false,"later":1})";
  expect_reads<independent_review::IndependentReviewRequest>({{minimal, review_request()}});
  expect_reads<independent_review::IndependentReviewActor>(
      {{R"({"role":"user","instance_id":"x"})", independent_review::review_actor::User{}}});
  expect_refusals<independent_review::IndependentReviewActor>({
      {R"({"instance_id":"x"})", "missing field `role`"},
      {R"({"role":"coordinator"})", "missing field `instance_id`"},
      {R"({"role":"reviewer"})", "unknown variant `reviewer`, expected one of `user`, `coordinator`, `executor`"},
  });
  expect_refusals<independent_review::IndependentReviewSource>({
      {R"({"task_id":"t"})", "missing field `task_version`"},
      {review_source_text.substr(0, review_source_text.find(R"("revision":2)")) + R"("revision":"2"})",
       "invalid type: string \"2\", expected u32"},
  });
}

TEST(IndependentReviewRows, SettingAndCommandRecords) {
  independent_review::IndependentReviewSetting setting;
  expect_round_trip(setting, R"({"version":"0","enabled":false,"reviewer_instance_id":null,"changed_by":null,)"
                             R"("changed_at_ms":null,"change_note":""})");
  setting.version = "1";
  setting.enabled = true;
  setting.reviewer_instance_id = "w2";
  setting.changed_by = independent_review::review_actor::Executor{"w1"};
  setting.changed_at_ms = "1700000000000";
  setting.change_note = "审阅 \"v2\"\n";
  const std::string setting_text =
      R"({"version":"1","enabled":true,"reviewer_instance_id":"w2",)"
      R"("changed_by":{"role":"executor","instance_id":"w1"},"changed_at_ms":"1700000000000",)"
      R"("change_note":"审阅 \"v2\"\n"})";
  expect_round_trip(setting, setting_text);
  const std::string canonical =
      R"([{"task_id":"t","expected_task_version":"1","expected_setting_version":"0","enabled":true,)"
      R"("reviewer_instance_id":"w2","change_note":""},{"role":"user"}])";
  expect_round_trip(independent_review::ReviewCommand{independent_review::review_command::Setting{canonical, setting}},
                    R"({"kind":"setting","canonical":)" + json::dump(json::Value(canonical)) +
                        R"(,"setting":)" + setting_text + "}");
  expect_round_trip(
      independent_review::ReviewCommand{independent_review::review_command::Request{"[]", "independent-review-1"}},
      R"({"kind":"request","canonical":"[]","review_id":"independent-review-1"})");
  expect_reads<independent_review::ReviewCommand>({
      {R"({"review_id":"r","setting":{},"canonical":"c","kind":"request"})",
       independent_review::review_command::Request{"c", "r"}},
  });
  expect_reads<independent_review::IndependentReviewSetting>({
      {R"({"change_note":"","enabled":false,"version":"0","other":[]})",
       independent_review::IndependentReviewSetting{}},
  });
  expect_refusals<independent_review::IndependentReviewSetting>({
      {R"({"version":0,"enabled":false,"change_note":""})", "invalid type: integer `0`, expected a string"},
      {R"({"version":"0","enabled":"false","change_note":""})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"version":"0","enabled":false,"change_note":"","changed_at_ms":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version":"0","enabled":false})", "missing field `change_note`"},
  });
  expect_refusals<independent_review::ReviewCommand>({
      {R"({"kind":"Setting","canonical":"c"})", "unknown variant `Setting`, expected `setting` or `request`"},
      {R"({"canonical":"c","review_id":"r"})", "missing field `kind`"},
      {R"({"kind":"request","canonical":"c"})", "missing field `review_id`"},
      {R"({"kind":"request","canonical":null,"review_id":"r"})", "invalid type: null, expected a string"},
  });
}

TEST(IndependentReviewRows, ReportAndItsFindings) {
  independent_review::IndependentReviewReport r;
  r.command_id = "cmd-9";
  r.review_id = "independent-review-1";
  r.reviewer_instance_id = "w2";
  r.review_run_id = "run-2";
  r.review_revision = 1;
  r.reported_at_ms = "1700000000001";
  r.source_turn_id = "turn-3";
  r.recommendation = independent_review::IndependentReviewRecommendation::needs_evidence;
  r.summary = "s";
  r.findings = {independent_review::IndependentReviewFinding{
      independent_review::IndependentReviewSeverity::major, "i", {"e1", "e2"}, "fix"}};
  const std::string head =
      R"({"command_id":"cmd-9","review_id":"independent-review-1","reviewer_instance_id":"w2",)"
      R"("review_run_id":"run-2","review_revision":1,"reported_at_ms":"1700000000001",)"
      R"("source_turn_id":"turn-3","recommendation":"needs_evidence","summary":"s",)"
      R"("findings":[{"severity":"major","issue":"i","evidence":["e1","e2"],"suggestion":"fix"}],)";
  expect_round_trip(r, head + R"("submission_id":null,"submission_result":null})");
  r.submission_id = "sub-2";
  r.submission_result = json::parse_value(R"({"version":"4","ok":true})").value();
  // A JSON value member is written with its keys in byte order.
  expect_round_trip(r, head + R"("submission_id":"sub-2","submission_result":{"ok":true,"version":"4"}})");
  expect_refusals<independent_review::IndependentReviewFinding>({
      {R"({"severity":"major","issue":"i","evidence":[],"suggestion":"s","note":1})",
       "unknown field `note`, expected one of `severity`, `issue`, `evidence`, `suggestion`"},
      {R"({"severity":"Major","issue":"i","evidence":[],"suggestion":"s"})",
       "unknown variant `Major`, expected one of `critical`, `major`, `minor`, `info`"},
      {R"({"severity":"info","issue":"i","suggestion":"s"})", "missing field `evidence`"},
  });
}

TEST(IndependentReviewRows, FindingIsMeasuredAsWritten) {
  // {"severity":"info","issue":"","evidence":[],"suggestion":"…"} around the suggestion.
  const auto with_suggestion = [](std::string text) {
    return independent_review::IndependentReviewFinding{
        independent_review::IndependentReviewSeverity::info, "", {}, std::move(text)};
  };
  const std::size_t frame = independent_review::IndependentReviewFinding::measure(with_suggestion(""));
  EXPECT_EQ(frame, std::string_view(R"({"severity":"info","issue":"","evidence":[],"suggestion":""})").size());
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(
                with_suggestion(std::string(independent_review::max_review_finding_bytes - frame, 'x'))),
            independent_review::max_review_finding_bytes);
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(
                with_suggestion(std::string(independent_review::max_review_finding_bytes - frame + 1, 'x'))),
            independent_review::max_review_finding_bytes + 1);
  // A quote takes two bytes written.
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(with_suggestion("\"")), frame + 2);
}

}  // namespace
}  // namespace korvelin::collab
