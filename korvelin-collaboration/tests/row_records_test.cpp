// The row records of the conversation and project databases: each written
// text is compared byte for byte, read back, and its lenient and refused
// forms checked where the record's table could be wrong.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-collaboration/registry/project_records.hpp"
#include "korvelin-collaboration/independent_review/review_records.hpp"
#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"
#include "korvelin-collaboration/pricing/usage_reservation.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

vocab::UsdAmount usd(std::string_view text) { return vocab::UsdAmount::parse(text).value(); }

pricing::FrozenUsagePrice frozen_price() {
  return pricing::FrozenUsagePrice{pricing::UsagePriceSource::user, 4,
                          pricing::UsagePriceKey{"w", vocab::AgentRuntime::codex(), "gpt-5", std::nullopt},
                          pricing::UsageTokenPrices{usd("1.5"), usd("2"), usd("0"), usd("0.000000001")}};
}
const std::string frozen_price_text =
    R"({"source":"user","pricing_version":4,"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5",)"
    R"("channel_id":null},"prices":{"input_usd_per_million":"1.5","output_usd_per_million":"2",)"
    R"("cache_read_usd_per_million":"0","cache_write_usd_per_million":"0.000000001"}})";

// ------------------------------------------------------------ usage pricing rows

TEST(FrozenRunUsagePriceRow, WritesEveryMemberWithNullsAndSkipsUnknown) {
  pricing::FrozenRunUsagePrice unpriced{"task-1", "run-1", "w", std::nullopt, std::nullopt, std::nullopt, 7, std::nullopt};
  expect_round_trip(unpriced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":null,)"
                              R"("model_id":null,"channel_id":null,"pricing_version":7,"price_ref":null})");
  pricing::FrozenRunUsagePrice priced{"task-1", "run-1", "w", vocab::AgentRuntime::claude(), "opus", "ch", 4, frozen_price()};
  expect_round_trip(priced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":"claude",)"
                            R"("model_id":"opus","channel_id":"ch","pricing_version":4,"price_ref":)" +
                                frozen_price_text + "}");
  expect_reads<pricing::FrozenRunUsagePrice>({
      {R"({"pricing_version":7,"instance_id":"w","run_id":"run-1","task_id":"task-1","note":[1,{}]})", unpriced},
      {R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","pricing_version":18446744073709551615})",
       pricing::FrozenRunUsagePrice{"task-1", "run-1", "w", std::nullopt, std::nullopt, std::nullopt, 18446744073709551615u,
                           std::nullopt}},
  });
  expect_refusals<pricing::FrozenRunUsagePrice>({
      {R"({"task_id":"t","run_id":"r","instance_id":"w","runtime":"Codex","pricing_version":1})",
       "invalid agent runtime"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w"})", "missing field `pricing_version`"},
      {R"(["t","r","w",null,null,null,1])", "invalid length 7, expected struct FrozenRunUsagePrice with 8 elements"},
  });
}

pricing::CostReservation reservation() {
  pricing::CostReservation r;
  r.turn_id = "turn-1";
  r.instance_id = "w";
  r.runtime = vocab::AgentRuntime::codex();
  r.model_id = "gpt-5";
  r.pricing_version = 4;
  r.amount_usd = usd("1.5");
  return r;
}

TEST(CostReservationRow, WritesAllThirteenMembers) {
  expect_round_trip(reservation(),
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"held","price_ref":null,"rule_ref":null,)"
                    R"("settlement_source":null,"release_reason":null,"model_mismatch":false})");
  pricing::CostReservation released = reservation();
  released.state = pricing::CostReservationState::released;
  released.price_ref = frozen_price();
  released.rule_ref = application::DispatchRuleRef{"rule-1", "3"};
  released.release_reason = pricing::CostReleaseReason::native_refused;
  released.model_mismatch = true;
  expect_round_trip(released,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"released","price_ref":)" +
                        frozen_price_text +
                        R"(,"rule_ref":{"rule_id":"rule-1","version":"3"},"settlement_source":null,)"
                        R"("release_reason":"native_refused","model_mismatch":true})");
  pricing::CostReservation settled = reservation();
  settled.state = pricing::CostReservationState::settled;
  settled.settlement_source = pricing::CostSettlementSource::estimated;
  settled.amount_usd = usd("0.000000001");
  expect_round_trip(settled,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"0.000000001","state":"settled","price_ref":null,)"
                    R"("rule_ref":null,"settlement_source":"estimated","release_reason":null,"model_mismatch":false})");
}

TEST(CostReservationRow, ReadsOlderAndLenientForms) {
  const std::string nine = R"(["turn-1","w","codex","gpt-5",null,4,"1.50","held",null])";
  expect_reads<pricing::CostReservation>({
      // The last four members absent: none, none, none and false.
      {R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","pricing_version":4,)"
       R"("amount_usd":"1.50","state":{"held":null},"extra":true})",
       reservation()},
      {nine, reservation()},
  });
  pricing::CostReservation whole = reservation();
  whole.amount_usd = usd("7");
  expect_reads<pricing::CostReservation>({{R"(["turn-1","w","codex","gpt-5",null,4,"7","held",null,null,null,null,false])", whole}});
}

TEST(CostReservationRow, RefusesBrokenRecords) {
  const auto with = [](std::string_view amount, std::string_view state = R"("held")") {
    return R"({"turn_id":"t","instance_id":"w","pricing_version":1,"amount_usd":)" + std::string(amount) +
           R"(,"state":)" + std::string(state) + R"(,"price_ref":null})";
  };
  const std::string usd_error = "expected USD decimal with at most 9 fractional digits";
  expect_refusals<pricing::CostReservation>({
      {with(R"("0.0000000001")"), usd_error},
      {with(R"("-1")"), usd_error},
      {with(R"("1e3")"), usd_error},
      {with(R"("1.")"), usd_error},
      {with(R"("")"), usd_error},
      {with("1"), "invalid type: integer `1`, expected a string"},
      {with(R"("1")", R"("Held")"), "unknown variant `Held`, expected one of `held`, `settled`, `released`"},
      {with(R"("1")", R"("held")").replace(1, 0, R"("settlement_source":"native_refused",)"),
       "unknown variant `native_refused`, expected one of `native`, `estimated`, `unknown`"},
      {R"(["turn-1","w","codex","gpt-5",null,4,"1","held"])",
       "invalid length 8, expected struct CostReservation with 13 elements"},
  });
}

// ------------------------------------------------------------ message references

material_evidence::MaterialEvidenceRef evidence() {
  return material_evidence::MaterialEvidenceRef{material_evidence::MaterialEvidenceOwner{"p", "c"}, application::MaterialRef{"mat-1", "2"},
                             std::string(64, 'a'), material_evidence::MaterialIntegrityOrigin::captured_file,
                             material_evidence::evidence_location::TextSpan{"0", "12"}};
}
const std::string evidence_text = R"({"owner":{"project_id":"p","conversation_id":"c"},)"
                                  R"("material":{"material_id":"mat-1","version":"2"},"content_digest":")" +
                                  std::string(64, 'a') +
                                  R"(","integrity_origin":"captured_file",)"
                                  R"("location":{"kind":"text_span","start_byte":"0","end_byte":"12"}})";

TEST(MessageReferencesRow, WritesOnlyTheListsThatHoldSomething) {
  expect_round_trip(lab_state::MessageReferences{}, "{}");
  expect_round_trip(lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w1", "审阅者 \"A\"\n"}}, {}},
                    R"({"member_refs":[{"instance_id":"w1","label":"审阅者 \"A\"\n"}]})");
  lab_state::MessageReferences all{
      {evidence()},
      {lab_state::resource_proposal::Library{application::ToolResourceKind::skill, "lint", "res-1", "3"},
       lab_state::resource_proposal::NativeObservation{application::ToolResourceKind::mcp, "fs", "p", "c", "t", "r", "a",
                                            "codex"}},
      {lab_state::MemberMention{"w1", "Ann"}},
      {lab_state::WorkspaceFileReference{"src/a.cpp", std::nullopt, std::nullopt},
       lab_state::WorkspaceFileReference{"src/b.cpp", 4, 12}}};
  const std::string all_text =
      R"({"evidence_refs":[)" + evidence_text +
      R"(],"resource_refs":[{"source":"library","kind":"skill","name":"lint","resource_id":"res-1","version":"3"},)"
      R"({"source":"native_observation","kind":"mcp","name":"fs","project_id":"p","conversation_id":"c",)"
      R"("task_id":"t","run_id":"r","attempt_id":"a","runtime":"codex"}],)"
      R"("member_refs":[{"instance_id":"w1","label":"Ann"}],)"
      R"("file_refs":[{"path":"src/a.cpp"},{"path":"src/b.cpp","line":4,"end_line":12}]})";
  expect_round_trip(all, all_text);
  expect_round_trip(lab_state::ResolvedMessageReferences{all, {"quoted\ttext"}},
                    R"({"references":)" + all_text + R"(,"excerpts":["quoted\ttext"]})");
  expect_round_trip(lab_state::ResolvedMessageReferences{}, R"({"references":{},"excerpts":[]})");
}

TEST(MessageReferencesRow, ReadsLenientForms) {
  const lab_state::WorkspaceFileReference bare{"a", std::nullopt, std::nullopt};
  expect_reads<lab_state::MessageReferences>({
      {R"({"file_refs":[{"path":"a","line":null,"end_line":null}]})", lab_state::MessageReferences{{}, {}, {}, {bare}}},
      {R"({"evidence_refs":[],"resource_refs":[],"member_refs":[],"file_refs":[]})", lab_state::MessageReferences{}},
      {R"([[],[{"name":"n","version":"1","source":"library","kind":"mcp","resource_id":"x"}]])",
       lab_state::MessageReferences{
           {}, {lab_state::resource_proposal::Library{application::ToolResourceKind::mcp, "n", "x", "1"}}, {}, {}}},
      {R"({"file_refs":[{"path":"a","line":0}]})", lab_state::MessageReferences{{}, {}, {}, {{"a", 0u, std::nullopt}}}},
  });
}

TEST(MessageReferencesRow, RefusesUnknownAndMalformedMembers) {
  expect_refusals<lab_state::MessageReferences>({
      {R"({"notes":[]})",
       "unknown field `notes`, expected one of `evidence_refs`, `resource_refs`, `member_refs`, `file_refs`"},
      {R"({"member_refs":null})", "invalid type: null, expected a sequence"},
      {R"({"file_refs":[{"path":"a","column":1}]})", "unknown field `column`, expected one of `path`, `line`, `end_line`"},
      {R"({"file_refs":[{"line":1}]})", "missing field `path`"},
      {R"({"file_refs":[{"path":"a","line":4294967296}]})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"file_refs":[{"path":"a","line":3.0}]})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"member_refs":[{"instance_id":"w"}]})", "missing field `label`"},
      {R"({"resource_refs":[{"source":"Library","kind":"mcp","name":"n","resource_id":"x","version":"1"}]})",
       "unknown variant `Library`, expected `library` or `native_observation`"},
      {R"({"resource_refs":[{"source":"library","kind":"mcp","name":"n","version":"1"}]})",
       "missing field `resource_id`"},
      {R"({"resource_refs":[{"source":true}]})", "invalid type: boolean `true`, expected variant identifier"},
  });
  expect_refusals<lab_state::ResolvedMessageReferences>({
      {R"({"references":{}})", "missing field `excerpts`"},
      {R"({"references":{},"excerpts":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"references":{},"excerpts":[],"note":1})",
       "unknown field `note`, expected `references` or `excerpts`"},
  });
}

TEST(MessageReferencesRow, MeasuresTheWrittenText) {
  // {"member_refs":[{"instance_id":"w","label":"…"}]} is 48 bytes around the label.
  const auto with_label = [](std::size_t bytes) {
    return lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w", std::string(bytes, 'x')}}, {}};
  };
  const std::size_t frame = lab_state::MessageReferences::measure(with_label(0));
  EXPECT_EQ(frame, 48u);
  EXPECT_EQ(lab_state::MessageReferences::measure(with_label(lab_state::max_message_references_bytes - frame)),
            lab_state::max_message_references_bytes);
  EXPECT_GT(lab_state::MessageReferences::measure(with_label(lab_state::max_message_references_bytes - frame + 1)),
            lab_state::max_message_references_bytes);
  // An escaped character counts as written, not as held.
  EXPECT_EQ(lab_state::MessageReferences::measure(with_label(1)) + 1,
            lab_state::MessageReferences::measure(lab_state::MessageReferences{{}, {}, {lab_state::MemberMention{"w", "\n"}}, {}}));
}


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
  s.material_details = {independent_review::IndependentReviewMaterial{application::MaterialRef{"mat-1", "2"}, "T", "note", "reference"}};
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
  expect_reads<independent_review::IndependentReviewActor>({{R"({"role":"user","instance_id":"x"})", independent_review::review_actor::User{}}});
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
  expect_round_trip(independent_review::ReviewCommand{independent_review::review_command::Request{"[]", "independent-review-1"}},
                    R"({"kind":"request","canonical":"[]","review_id":"independent-review-1"})");
  expect_reads<independent_review::ReviewCommand>({
      {R"({"review_id":"r","setting":{},"canonical":"c","kind":"request"})", independent_review::review_command::Request{"c", "r"}},
  });
  expect_reads<independent_review::IndependentReviewSetting>({
      {R"({"change_note":"","enabled":false,"version":"0","other":[]})", independent_review::IndependentReviewSetting{}},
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
  r.findings = {independent_review::IndependentReviewFinding{independent_review::IndependentReviewSeverity::major, "i", {"e1", "e2"}, "fix"}};
  const std::string head = R"({"command_id":"cmd-9","review_id":"independent-review-1","reviewer_instance_id":"w2",)"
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
    return independent_review::IndependentReviewFinding{independent_review::IndependentReviewSeverity::info, "", {}, std::move(text)};
  };
  const std::size_t frame = independent_review::IndependentReviewFinding::measure(with_suggestion(""));
  EXPECT_EQ(frame, std::string_view(R"({"severity":"info","issue":"","evidence":[],"suggestion":""})").size());
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(with_suggestion(std::string(independent_review::max_review_finding_bytes - frame, 'x'))),
            independent_review::max_review_finding_bytes);
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(with_suggestion(std::string(independent_review::max_review_finding_bytes - frame + 1, 'x'))),
            independent_review::max_review_finding_bytes + 1);
  // A quote takes two bytes written.
  EXPECT_EQ(independent_review::IndependentReviewFinding::measure(with_suggestion("\"")), frame + 2);
}

// ------------------------------------------------------------ member assignment sources

namespace as = lab_state::assignment_source;

TEST(AssignmentSourceRow, WritesTheTagFirstAndLeavesOutNone) {
  expect_round_trip(lab_state::AssignmentSource{as::Unrestricted{}}, R"({"state":"unrestricted"})");
  expect_round_trip(lab_state::AssignmentSource{as::Named{{"m1"}, {{"w2", "B"}, {"w1", "A"}}, std::nullopt, {}}},
                    R"({"state":"named","messages":["m1"],"members":[{"instance_id":"w2","label":"B"},)"
                    R"({"instance_id":"w1","label":"A"}]})");
  // named → ambiguous → unrestricted: the chain is written whole and its
  // first source is the innermost one.
  const lab_state::AssignmentSource chain{as::Named{
      {"m2"}, {{"w1", "A"}}, "decision-1",
      lab_state::OriginalSource(lab_state::AssignmentSource{as::Ambiguous{{"m1"}, lab_state::OriginalSource(lab_state::AssignmentSource{as::Unrestricted{}})}})}};
  expect_round_trip(chain, R"({"state":"named","messages":["m2"],"members":[{"instance_id":"w1","label":"A"}],)"
                           R"("confirmed_by":"decision-1","original":{"state":"ambiguous","messages":["m1"],)"
                           R"("original":{"state":"unrestricted"}}})");
  EXPECT_EQ(chain.first(), lab_state::AssignmentSource{as::Unrestricted{}});
  const lab_state::AssignmentSource copy = chain;  // deep: the copy outlives nothing it shares
  EXPECT_EQ(copy, chain);
  EXPECT_NE(lab_state::AssignmentSource(as::Named{{"m1"}, {{"w1", "A"}, {"w2", "B"}}, std::nullopt, {}}),
            lab_state::AssignmentSource(as::Named{{"m1"}, {{"w2", "B"}, {"w1", "A"}}, std::nullopt, {}}));
}

TEST(AssignmentSourceRow, ReadsLenientFormsAndRefusesBrokenOnes) {
  const lab_state::AssignmentSource named{as::Named{{"m1"}, {}, std::nullopt, {}}};
  expect_reads<lab_state::AssignmentSource>({
      {R"({"state":"unrestricted","members":[1,2]})", as::Unrestricted{}},
      {R"({"messages":["m1"],"members":[],"confirmed_by":null,"original":null,"state":"named"})", named},
      {R"(["named",["m1"],[]])", named},
      {R"({"state":"ambiguous","messages":[],"extra":{}})", as::Ambiguous{}},
  });
  expect_refusals<lab_state::AssignmentSource>({
      {R"({"state":"named","messages":["m1"]})", "missing field `members`"},
      {R"({"state":"ambiguous"})", "missing field `messages`"},
      {R"({"state":"Named","messages":[],"members":[]})",
       "unknown variant `Named`, expected one of `unrestricted`, `named`, `ambiguous`"},
      {R"({"messages":[]})", "missing field `state`"},
      {R"(["named",["m1"]])", "invalid length 1, expected struct variant AssignmentSource::Named with 4 elements"},
      {R"({"state":"named","messages":[],"members":[{"instance_id":"w"}]})", "missing field `label`"},
      {R"("named")", "invalid type: string \"named\", expected internally tagged enum AssignmentSource"},
  });
}

TEST(SourceIntentRow, WritesEveryMemberInOwnerOrder) {
  lab_state::SourceIntent revision_intent{
      std::nullopt,
      lab_state::source_operation::Revision{lab_state::RevisionCommand{"op-1", "task-1", std::nullopt, domain::command::Pause{"hold"}}},
      {lab_state::SourceBinding{lab_state::source_target::Revision{"task-1", 2}, lab_state::AssignmentSource{as::Unrestricted{}}}},
      false,
      false};
  expect_round_trip(revision_intent,
                    R"({"coordinator":null,"operation":{"kind":"revision","request":{"id":"op-1","task":"task-1",)"
                    R"("expected_version":null,"command":{"Pause":{"reason":"hold"}}}},)"
                    R"("bindings":[{"target":{"kind":"revision","task":"task-1","revision":2},)"
                    R"("source":{"state":"unrestricted"}}],"completed":false,"abandoned":false})");
  lab_state::SourceIntent plan_intent{"coord",
                           lab_state::source_operation::Plan{"op-2", "plan-1", 18446744073709551615u,
                                                  application::plan_command::Materialize{std::nullopt, {}}},
                           {lab_state::SourceBinding{lab_state::source_target::Plan{"plan-1", 4}, lab_state::AssignmentSource{as::Ambiguous{}}},
                            lab_state::SourceBinding{lab_state::source_target::Task{"task-9"}, lab_state::AssignmentSource{as::Unrestricted{}}}},
                           true,
                           true};
  expect_round_trip(plan_intent,
                    R"({"coordinator":"coord","operation":{"kind":"plan","id":"op-2","plan":"plan-1",)"
                    R"("expected_version":18446744073709551615,"command":{"Materialize":{"coordinator":null,)"
                    R"("tasks":[]}}},"bindings":[{"target":{"kind":"plan","plan":"plan-1","version":4},)"
                    R"("source":{"state":"ambiguous","messages":[]}},{"target":{"kind":"task","task":"task-9"},)"
                    R"("source":{"state":"unrestricted"}}],"completed":true,"abandoned":true})");
  expect_reads<lab_state::SourceBinding>({
      {R"({"source":{"state":"unrestricted"},"target":{"revision":3,"task":"t","kind":"task"}})",
       lab_state::SourceBinding{lab_state::source_target::Task{"t"}, lab_state::AssignmentSource{as::Unrestricted{}}}},
  });
  const std::string op = R"({"kind":"revision","request":{"id":"o","task":"t","command":{"Pause":{"reason":""}}}})";
  expect_refusals<lab_state::SourceIntent>({
      {R"({"operation":)" + op + R"(,"bindings":[],"completed":false})", "missing field `abandoned`"},
      {R"({"completed":false,"abandoned":false})", "missing field `operation`"},
      {R"({"operation":{"kind":"Plan"},"bindings":[],"completed":false,"abandoned":false})",
       "unknown variant `Plan`, expected `plan` or `revision`"},
      {R"({"operation":{"kind":"plan","id":"o","plan":"p","expected_version":-1,"command":{"Materialize":{"tasks":[]}}},)"
       R"("bindings":[],"completed":false,"abandoned":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"([null,)" + op + R"(,[],false])", "invalid length 4, expected struct SourceIntent with 5 elements"},
  });
}

// ------------------------------------------------------------ project registry rows

const registry::ProjectRegistration registration{"proj-1", "研究", "/home/u/old", "/home/u/.local/share/korvelin/proj-1"};
const std::string registration_text = R"({"project_id":"proj-1","name":"研究","workspace":"/home/u/old",)"
                                      R"("private_state":"/home/u/.local/share/korvelin/proj-1"})";

TEST(RegistrationIntentRow, WritesTheCommandAsNullWhenNone) {
  expect_round_trip(registry::RegistrationIntent{registration, std::nullopt, registry::RegistrationPhase::directory_ready},
                    R"({"project":)" + registration_text + R"(,"creation_command":null,"phase":"directory_ready"})");
  expect_round_trip(registry::RegistrationIntent{registration, "create-1", registry::RegistrationPhase::directory_attempt},
                    R"({"project":)" + registration_text +
                        R"(,"creation_command":"create-1","phase":"directory_attempt"})");
  expect_reads<registry::RegistrationIntent>({
      {R"({"phase":{"registered":null},"project":)" + registration_text + "}",
       registry::RegistrationIntent{registration, std::nullopt, registry::RegistrationPhase::registered}},
  });
  expect_refusals<registry::RegistrationIntent>({
      {R"({"project":)" + registration_text + R"(,"phase":"registered","note":1})",
       "unknown field `note`, expected one of `project`, `creation_command`, `phase`"},
      {R"({"project":)" + registration_text + R"(,"phase":"Registered"})",
       "unknown variant `Registered`, expected one of `directory_attempt`, `directory_ready`, `registered`"},
      {R"({"project":)" + registration_text + "}", "missing field `phase`"},
      {R"([)" + registration_text + R"(,null])", "invalid length 2, expected struct RegistrationIntent with 3 elements"},
  });
}

registry::ProjectRelocationDraft relocation_draft() {
  registry::ProjectRelocationDraft d;
  d.preview = registry::ProjectRelocationPreview{"relocation-1",       "proj-1", "/home/u/old", "/home/u/new",
                                       registration.private_state, "/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab",
                                       2};
  d.before = registration;
  d.conversations = {"kv-c-1"};
  d.plan.project = "proj-1";
  d.plan.old_workspace = "/home/u/old";
  d.plan.new_workspace = "/home/u/new";
  d.plan.private_directory = registration.private_state;
  d.plan.rebind_id = "ab";
  d.plan.backup_directory = d.preview.backup_directory;
  d.plan.workspace_binding = {123, 125};
  d.plan.private_binding = {};
  d.plan.conversations = {registry::ConversationSnapshot{"kv-c-1", true, std::vector<std::uint8_t>{0, 255}}};
  return d;
}
const std::string relocation_draft_text =
    R"({"preview":{"token":"relocation-1","project_id":"proj-1","old_workspace":"/home/u/old",)"
    R"("new_workspace":"/home/u/new","private_state":"/home/u/.local/share/korvelin/proj-1",)"
    R"("backup_directory":"/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab","conversation_count":2},)"
    R"("before":)" + registration_text +
    R"(,"conversations":["kv-c-1"],"plan":{"format":1,"project":"proj-1","old_workspace":"/home/u/old",)"
    R"("new_workspace":"/home/u/new","private_directory":"/home/u/.local/share/korvelin/proj-1",)"
    R"("rebind_id":"ab","backup_directory":"/home/u/.local/share/korvelin/proj-1/relocations/rebind-ab",)"
    R"("workspace_binding":[123,125],"private_binding":[],)"
    R"("conversations":[{"id":"kv-c-1","directory_present":true,"binding":[0,255]}]}})";

TEST(ProjectRelocationRows, DraftAndOperationWriteEveryMemberInOrder) {
  expect_round_trip(relocation_draft(), relocation_draft_text);
  registry::ProjectRegistration after = registration;
  after.workspace = "/home/u/new";
  expect_round_trip(registry::ProjectRelocationOperation{"relocate-1", registry::RelocationPhase::rolling_back, relocation_draft(), after},
                    R"({"command":"relocate-1","status":"rolling_back","draft":)" + relocation_draft_text +
                        R"(,"after":{"project_id":"proj-1","name":"研究","workspace":"/home/u/new",)"
                        R"("private_state":"/home/u/.local/share/korvelin/proj-1"}})");
  expect_round_trip(registry::ConversationSnapshot{"kv-c-2", false, std::nullopt},
                    R"({"id":"kv-c-2","directory_present":false,"binding":null})");
  expect_reads<registry::ConversationSnapshot>({{R"({"directory_present":false,"id":"kv-c-2"})",
                                       registry::ConversationSnapshot{"kv-c-2", false, std::nullopt}}});
  expect_refusals<registry::ProjectRelocationDraft>({
      {relocation_draft_text.substr(0, relocation_draft_text.size() - 1) + R"(,"x":1})",
       "unknown field `x`, expected one of `preview`, `before`, `conversations`, `plan`"},
  });
  expect_refusals<registry::ConversationSnapshot>({
      {R"({"id":"c","directory_present":true,"binding":[256]})", "invalid value: integer `256`, expected u8"},
      {R"({"id":"c","directory_present":true,"size":1})",
       "unknown field `size`, expected one of `id`, `directory_present`, `binding`"},
  });
  expect_refusals<registry::ProjectRelocationOperation>({
      {R"({"command":"c","status":"done"})",
       "unknown variant `done`, expected one of `prepared`, `rolling_back`, `completed`, `rolled_back`"},
      {R"({"command":"c","status":"prepared"})", "missing field `draft`"},
  });
}

TEST(ProjectRelocationRows, APathThatIsNotUtf8YieldsNoText) {
  registry::ProjectRelocationDraft bad_preview = relocation_draft();
  bad_preview.preview.new_workspace = "/home/u/\xff";
  registry::ProjectRelocationDraft bad_plan = relocation_draft();
  bad_plan.plan.backup_directory = "/b/\xc3";
  for (const registry::ProjectRelocationDraft& bad : {bad_preview, bad_plan}) {
    const auto text = json::try_to_text(bad);
    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error(), "path contains invalid UTF-8 characters");
    const auto operation = json::try_to_text(registry::ProjectRelocationOperation{"c", registry::RelocationPhase::prepared, bad, {}});
    EXPECT_FALSE(operation.has_value());
  }
  registry::RegistrationIntent bad_intent{registration, std::nullopt, registry::RegistrationPhase::registered};
  bad_intent.project.workspace = "/w/\x80";
  EXPECT_FALSE(json::try_to_text(bad_intent).has_value());
  EXPECT_TRUE(json::try_to_text(relocation_draft()).has_value());
}

// ------------------------------------------------------------ current input

const lab_state::CurrentTurnBinding turn_binding{"session-1", "attempt-1", "turn-1", "w1", "ns-1", "nt-1", std::nullopt, std::nullopt};
const std::string turn_binding_text =
    R"({"session_id":"session-1","attempt_id":"attempt-1","turn_id":"turn-1","instance_id":"w1",)"
    R"("native_session_id":"ns-1","native_turn_id":"nt-1","task_id":null,"run_id":null})";

TEST(CurrentInputRow, WritesNullsButLeavesOutAnAbsentMirror) {
  lab_state::CurrentInput fresh{"user-1", lab_state::CurrentInputView{}, std::nullopt, false, false};
  fresh.view.target = turn_binding;
  const std::string fresh_view = R"({"target":)" + turn_binding_text +
                                 R"(,"state":"prepared","write_id":null,"write_receipt":null,"native_receipt":null,)"
                                 R"("rejection_code":null,"reason":null,"created_at_ms":null,"observed_at_ms":null,)"
                                 R"("can_send_next":false})";
  expect_round_trip(fresh, R"({"message_id":"user-1","view":)" + fresh_view +
                               R"(,"moved_by":null,"mirrored":false,"attempted":false})");
  lab_state::CurrentInput done = fresh;
  done.view.target.task_id = "task-1";
  done.view.target.run_id = "run-1";
  done.view.state = lab_state::CurrentInputState::rejected;
  done.view.write_id = 18446744073709551615u;
  done.view.write_receipt = lab_state::InputWriteReceipt::written;
  done.view.native_receipt = lab_state::NativeReceipt::rejected;
  done.view.rejection_code = -9223372036854775807 - 1;
  done.view.reason = "busy \"now\"\n";
  done.view.created_at_ms = 1;
  done.view.observed_at_ms = 2;
  done.view.can_send_next = true;
  done.view.coordinator_mirror = lab_state::CurrentInputMirrorView{"user-2", lab_state::MessageDelivery::failed, "gone", 3};
  done.moved_by = "user";
  done.mirrored = true;
  done.attempted = true;
  expect_round_trip(
      done, R"({"message_id":"user-1","view":{"target":{"session_id":"session-1","attempt_id":"attempt-1",)"
            R"("turn_id":"turn-1","instance_id":"w1","native_session_id":"ns-1","native_turn_id":"nt-1",)"
            R"("task_id":"task-1","run_id":"run-1"},"state":"rejected","write_id":18446744073709551615,)"
            R"("write_receipt":"written","native_receipt":"rejected","rejection_code":-9223372036854775808,)"
            R"("reason":"busy \"now\"\n","created_at_ms":1,"observed_at_ms":2,"can_send_next":true,)"
            R"("coordinator_mirror":{"message_id":"user-2","delivery":"failed","failure":"gone",)"
            R"("observed_at_ms":3}},"moved_by":"user","mirrored":true,"attempted":true})");
  expect_reads<lab_state::CurrentInput>({
      {R"({"view":)" + fresh_view + R"(,"message_id":"user-1","other":[]})", fresh},
      {R"(["user-1",)" + fresh_view + "]", fresh},
  });
  expect_refusals<lab_state::CurrentInput>({
      {R"({"message_id":"user-1","view":)" + fresh_view + R"(,"mirrored":null})",
       "invalid type: null, expected a boolean"},
      {R"({"message_id":"user-1"})", "missing field `view`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text + R"(,"state":"Prepared","can_send_next":true}})",
       "unknown variant `Prepared`, expected one of `prepared`, `attempting`, `awaiting_write`, `written`, "
       "`accepted`, `processed`, `not_written`, `rejected`, `uncertain`, `next_turn`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text + R"(,"state":"prepared"}})",
       "missing field `can_send_next`"},
      {R"({"message_id":"u","view":{"target":)" + turn_binding_text.substr(0, turn_binding_text.size() - 1) +
           R"(,"x":null},"state":"prepared","can_send_next":true}})",
       "unknown field `x`, expected one of `session_id`, `attempt_id`, `turn_id`, `instance_id`, "
       "`native_session_id`, `native_turn_id`, `task_id`, `run_id`"},
  });
}

// ------------------------------------------------------------ scheduled checks

scheduled_checks::ScheduledCheck scheduled_check() {
  scheduled_checks::ScheduledCheck c;
  c.request = scheduled_checks::ScheduledCheckRequest{"check-1", "task-1", "run-1", 2, 9, 1700000000000, "再跑一次 \"ctest\"\n"};
  c.view.check_id = "check-1";
  c.view.task_id = "task-1";
  c.view.run_id = "run-1";
  c.view.revision = 2;
  c.view.session_id = "session-1";
  c.view.instance_id = "w1";
  c.view.due_at_ms = 1700000000000;
  c.view.text = c.request.text;
  c.view.created_mode = lab_state::ControlMode::Fine;
  c.view.run_turns_at_schedule = 3;
  c.view.can_cancel = true;
  c.command = "schedule-1";
  c.expected = 12;
  c.input_command = "check-input-1";
  c.approval = "check-approval-1";
  c.source = lab_state::AssignmentSource{lab_state::assignment_source::Unrestricted{}};
  return c;
}
const std::string scheduled_request_text =
    R"({"check_id":"check-1","task_id":"task-1","run_id":"run-1","revision":2,"expected_task_version":9,)"
    R"("due_at_ms":1700000000000,"text":"再跑一次 \"ctest\"\n"})";

TEST(ScheduledCheckRow, WritesAllMembersWithNullsInOrder) {
  const std::string view_head =
      R"({"view":{"check_id":"check-1","task_id":"task-1","run_id":"run-1","revision":2,"session_id":"session-1",)"
      R"("instance_id":"w1","due_at_ms":1700000000000,"text":"再跑一次 \"ctest\"\n",)";
  const std::string tail = R"(,"request":)" + scheduled_request_text +
                           R"(,"command":"schedule-1","expected":12,"input_command":"check-input-1",)"
                           R"("approval":"check-approval-1","source":{"state":"unrestricted"},)";
  const std::string booked = view_head +
                             R"("state":"scheduled","reason":null,"approval_id":null,"message_id":null,"turn_id":null,)"
                             R"("turn_state":null,"created_mode":"fine","run_turn_limit":null,"run_turns_at_schedule":3,)"
                             R"("project_turn_limit":null,"rule_ref":null,"created_at_ms":null,"observed_at_ms":null,)"
                             R"("can_cancel":true})" +
                             tail;
  expect_round_trip(scheduled_check(), booked + R"("approved_by":null})");
  scheduled_checks::ScheduledCheck running = scheduled_check();
  running.view.state = scheduled_checks::ScheduledCheckState::running;
  running.view.approval_id = "check-approval-1";
  running.view.message_id = "user-worker-check-input-1";
  running.view.turn_id = "turn-7";
  running.view.turn_state = lab_state::ChatTurnState::running;
  running.view.run_turn_limit = 40;
  running.view.project_turn_limit = 100;
  running.view.rule_ref = application::DispatchRuleRef{"rule-1", "1"};
  running.view.created_at_ms = 1;
  running.view.observed_at_ms = 2;
  running.view.can_cancel = false;
  running.approved_by = "approve-1";
  expect_round_trip(running, view_head +
                                 R"("state":"running","reason":null,"approval_id":"check-approval-1",)"
                                 R"("message_id":"user-worker-check-input-1","turn_id":"turn-7","turn_state":"running",)"
                                 R"("created_mode":"fine","run_turn_limit":40,"run_turns_at_schedule":3,)"
                                 R"("project_turn_limit":100,"rule_ref":{"rule_id":"rule-1","version":"1"},)"
                                 R"("created_at_ms":1,"observed_at_ms":2,"can_cancel":false})" +
                                 tail + R"("approved_by":"approve-1"})");
  EXPECT_NE(json::to_text(running), json::to_text(scheduled_check()));
  // Without `approved_by`, with an extra member at the top level and in the
  // view, the record still reads.
  std::string lenient = booked;
  lenient.insert(lenient.find(R"("can_cancel")"), R"("later":[1],)");
  expect_reads<scheduled_checks::ScheduledCheck>({{lenient + R"("x":null})", scheduled_check()}});
}

TEST(ScheduledCheckRow, RefusesABrokenRequestOrView) {
  std::string extra_in_request = scheduled_request_text;
  extra_in_request.insert(extra_in_request.size() - 1, R"(,"note":"x")");
  expect_refusals<scheduled_checks::ScheduledCheckRequest>({
      {extra_in_request, "unknown field `note`, expected one of `check_id`, `task_id`, `run_id`, `revision`, "
                         "`expected_task_version`, `due_at_ms`, `text`"},
      {R"({"check_id":"c","task_id":"t","run_id":"r","revision":4294967296,"expected_task_version":0,)"
       R"("due_at_ms":0,"text":"x"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"check_id":"c","task_id":"t","run_id":"r","revision":1,"expected_task_version":0,"due_at_ms":0,"text":null})",
       "invalid type: null, expected a string"},
  });
  const std::string view = R"({"check_id":"c","task_id":"t","run_id":"r","revision":1,"session_id":"s",)"
                           R"("instance_id":"w","due_at_ms":0,"text":"x","run_turns_at_schedule":0,"can_cancel":true,)";
  expect_refusals<scheduled_checks::ScheduledCheckView>({
      {view + R"("state":"Scheduled","created_mode":"fine"})",
       "unknown variant `Scheduled`, expected one of `scheduled`, `held`, `awaiting_approval`, `queuing`, `queued`, "
       "`accepted`, `running`, `turn_ended`, `delivery_failed`, `reconcile`, `cancelled`"},
      {view + R"("state":"held","created_mode":"manual"})", "unknown variant `manual`, expected `automatic` or `fine`"},
      {view + R"("state":"held"})", "missing field `created_mode`"},
  });
}

}  // namespace
}  // namespace korvelin::collab
