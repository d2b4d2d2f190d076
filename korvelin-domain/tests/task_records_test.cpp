#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task_records.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

namespace {
namespace d = korvelin::domain;
namespace jt = korvelin::json::testing;
namespace cmd = d::command;
namespace fk = d::fact_kind;
using d::Command;
using d::Fact;
using d::Requirements;

const Requirements kReq{"g", "s", {"d"}, {"c0", "c1"}, std::nullopt};
constexpr const char* kReqText = R"({"goal":"g","work_scope":"s","deliverables":["d"],"acceptance_criteria":["c0","c1"]})";

TEST(RequirementsForm, RoundTripsAndReadsLeniently) {
  jt::expect_round_trip(kReq, kReqText);
  Requirements with_rules{"g", "s", {}, {}, std::nullopt};
  with_rules.fine_rules.emplace(d::fine_tool_rules::AllAsk{});
  jt::expect_round_trip(with_rules,
                        R"({"goal":"g","work_scope":"s","deliverables":[],"acceptance_criteria":[],)"
                        R"("fine_rules":{"mode":"all_ask"}})");
  jt::expect_reads<Requirements>({
      {R"({"acceptance_criteria":["c0","c1"],"x":[1],"fine_rules":null,"deliverables":["d"],"work_scope":"s","goal":"g"})",
       kReq},
      {R"(["g","s",["d"],["c0","c1"]])", kReq},
      {R"(["g","s",["d"],["c0","c1"],null])", kReq},
  });
  jt::expect_refusals<Requirements>({
      {R"({"work_scope":"s"})", "missing field `goal`"},
      {R"({"goal":null,"work_scope":"s","deliverables":[],"acceptance_criteria":[]})",
       "invalid type: null, expected a string"},
      {R"(["g","s",["d"]])", "invalid length 3, expected struct Requirements with 5 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct Requirements"},
  });
  jt::expect_refusals<Requirements>(
      {{R"({"goal":"g","work_scope":"s","deliverables":[],"acceptance_criteria":[],"fine_rules":null,"fine_rules":null})",
        "duplicate field `fine_rules`"}},
      jt::text_only);
}

TEST(FineToolRulesForm, ModesAndValidity) {
  namespace ftr = d::fine_tool_rules;
  jt::expect_round_trip(d::FineToolRules{ftr::TaskApproved{}},
                        R"({"mode":"task_approved","edit_roots":[],"test_commands":[]})");
  jt::expect_round_trip(d::FineToolRules{ftr::TaskApproved{{"src"}, {{".", "make test"}}}},
                        R"({"mode":"task_approved","edit_roots":["src"],"test_commands":)"
                        R"([{"directory":".","command":"make test"}]})");
  jt::expect_refusals<d::FineToolRules>({
      {R"({"mode":"all_ask","edit_roots":[]})", "unknown field `edit_roots`, there are no fields"},
      {R"({"mode":"task_approved","edit_roots":["."]})", "missing field `test_commands`"},
      {R"({"mode":"ask"})", "unknown variant `ask`, expected `all_ask` or `task_approved`"},
      {R"({})", "missing field `mode`"},
  });

  struct Row {
    const char* name;
    ftr::TaskApproved rules;
    bool valid;
  };
  const std::string long_command(4096, 'x');
  const Row rows[] = {
      {"plain", {{".", "a/b"}, {{"a", "npm test"}}}, true},
      {"4096-byte command", {{}, {{".", long_command}}}, true},
      {"4097-byte command", {{}, {{".", long_command + "x"}}}, false},
      {"blank command", {{}, {{".", "  "}}}, false},
      {"operator inside quotes", {{}, {{".", "echo 'a;b'"}}}, false},
      {"subshell", {{}, {{".", "echo $(id)"}}}, false},
      {"tab in command", {{}, {{".", "a\tb"}}}, false},
      {"empty root", {{""}, {}}, false},
      {"leading slash", {{"/etc"}, {}}, false},
      {"trailing slash", {{"a/"}, {}}, false},
      {"double slash", {{"a//b"}, {}}, false},
      {"dot segment", {{"a/./b"}, {}}, false},
      {"parent segment", {{"a/../b"}, {}}, false},
      {"drive letter", {{"C:/x"}, {}}, false},
      {"backslash", {{"a\\b"}, {}}, false},
      {"bad directory", {{}, {{"..", "make"}}}, false},
      {"101 roots", {std::vector<std::string>(101, "a"), {}}, false},
      {"100 roots and commands",
       {std::vector<std::string>(100, "a"), std::vector<d::FineTestCommand>(100, {".", "make"})}, true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(d::FineToolRules{row.rules}.validate().has_value(), row.valid) << row.name;
  }
  EXPECT_TRUE(d::FineToolRules{ftr::AllAsk{}}.validate());
}

TEST(FineRuleGrantForm, DomainsLeftOutWhenNone) {
  const d::FineRuleGrant grant{"a1", 2, "i1", "/w", d::FineToolRules{d::fine_tool_rules::AllAsk{}}, std::nullopt};
  jt::expect_round_trip(grant, R"({"authorization_id":"a1","revision":2,"instance_id":"i1","workspace":"/w",)"
                               R"("rules":{"mode":"all_ask"}})");
  jt::expect_reads<d::FineRuleGrant>({{R"({"authorization_id":"a1","revision":2,"instance_id":"i1","workspace":"/w",)"
                                       R"("rules":{"mode":"all_ask"},"domains":null})",
                                       grant}});
  jt::expect_round_trip(d::GranularApprovalDomains{true, false, false, false, true},
                        R"({"sandbox":true,"rules":false,"skill":false,"request_permissions":false,)"
                        R"("mcp_elicitations":true})");
  jt::expect_reads<d::GranularApprovalDomains>({{"{}", d::GranularApprovalDomains{}}});
}

TEST(PrincipalForm, RolesAsWritten) {
  using d::Principal;
  namespace role = d::role;
  jt::expect_round_trip(Principal{"p", "u", role::User{}}, R"({"project":"p","subject":"u","role":"User"})");
  jt::expect_round_trip(Principal{"p", "d", role::Dispatcher{}}, R"({"project":"p","subject":"d","role":"Dispatcher"})");
  jt::expect_round_trip(Principal{"p", "c", role::Coordinator{"i1"}},
                        R"({"project":"p","subject":"c","role":{"Coordinator":{"instance":"i1"}}})");
  jt::expect_round_trip(Principal{"", "", role::Runtime{"t", "r", "i"}},
                        R"({"project":"","subject":"","role":{"Runtime":{"task":"t","run":"r","instance":"i"}}})");
  jt::expect_round_trip(Principal{"p", "s", role::SessionRuntime{"s1", "a1", "i1"}},
                        R"({"project":"p","subject":"s","role":{"SessionRuntime":)"
                        R"({"session":"s1","attempt":"a1","instance":"i1"}}})");
  jt::expect_reads<Principal>({
      {R"({"role":{"User":null},"x":1,"subject":"u","project":"p"})", Principal{"p", "u", role::User{}}},
      {R"({"project":"p","subject":"u","role":{"Runtime":["t","r","i"]}})", Principal{"p", "u", role::Runtime{"t", "r", "i"}}},
      {R"({"project":"p","subject":"u","role":{"SessionRuntime":{"session":"s","attempt":"a","instance":"i","z":0}}})",
       Principal{"p", "u", role::SessionRuntime{"s", "a", "i"}}},
  });
  jt::expect_refusals<Principal>({
      {R"({"project":"p","role":"User"})", "missing field `subject`"},
      {R"({"project":"p","subject":null,"role":"User"})", "invalid type: null, expected a string"},
      {R"({"project":"p","subject":"u","role":"user"})",
       "unknown variant `user`, expected one of `User`, `Coordinator`, `Instance`, `Runtime`, `SessionRuntime`, "
       "`Dispatcher`"},
      {R"({"project":"p","subject":"u","role":{"Coordinator":{}}})", "missing field `instance`"},
      {R"({"project":"p","subject":"u","role":{"Runtime":{"task":"t","instance":"i"}}})", "missing field `run`"},
      {R"({"project":"p","subject":"u","role":{"Runtime":["t","r"]}})",
       "invalid length 2, expected struct variant Role::Runtime with 3 elements"},
      {R"(["p","u"])", "invalid length 2, expected struct Principal with 3 elements"},
  });
  const auto back = Principal::from_json(R"({"project":"p","subject":"u","role":"Dispatcher"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->write_json(), R"({"project":"p","subject":"u","role":"Dispatcher"})");
}

TEST(FactForm, KindsAndSubmissions) {
  const d::Submission sub{"s1", "sum", {"a"}, {}, {"w"}, d::CompletionState::completed};
  jt::expect_round_trip(Fact{"r1", 1, "i1", fk::Delivery{}},
                        R"({"run_id":"r1","revision":1,"instance_id":"i1","kind":"Delivery"})");
  jt::expect_round_trip(Fact{"r1", 4294967295u, "i1", fk::Exited{d::ExitOutcome::Failed}},
                        R"({"run_id":"r1","revision":4294967295,"instance_id":"i1","kind":{"Exited":"Failed"}})");
  jt::expect_round_trip(Fact{"", 0, "i1", fk::Adoption{"a1"}},
                        R"({"run_id":"","revision":0,"instance_id":"i1","kind":{"Adoption":{"authorization":"a1"}}})");
  jt::expect_round_trip(Fact{"r", 1, "i", fk::Observation{"c", "d"}},
                        R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Observation":{"category":"c","detail":"d"}}})");
  jt::expect_round_trip(Fact{"r", 1, "i", fk::Submitted{sub}},
                        R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":{"id":"s1","summary":"sum",)"
                        R"("artifacts":["a"],"checks":[],"remaining_work":["w"]}}})");
  d::Submission blocked = sub;
  blocked.outcome = d::CompletionState::blocked;
  jt::expect_round_trip(Fact{"r", 1, "i", fk::Submitted{blocked}},
                        R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":{"id":"s1","summary":"sum",)"
                        R"("artifacts":["a"],"checks":[],"remaining_work":["w"],"outcome":"blocked"}}})");
  jt::expect_reads<Fact>({
      {R"(["r",1,"i",{"Delivery":null}])", Fact{"r", 1, "i", fk::Delivery{}}},
      {R"({"kind":"Started","extra":[1],"instance_id":"i","revision":2,"run_id":"r"})", Fact{"r", 2, "i", fk::Started{}}},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Exited":{"Interrupted":null}}})",
       Fact{"r", 1, "i", fk::Exited{d::ExitOutcome::Interrupted}}},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Adoption":["a1"]}})", Fact{"r", 1, "i", fk::Adoption{"a1"}}},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":["s1","sum",["a"],[],["w"]]}})",
       Fact{"r", 1, "i", fk::Submitted{sub}}},
  });
  jt::expect_refusals<Fact>({
      {R"({"run_id":"r","revision":1})", "missing field `instance_id`"},
      {R"({"run_id":"r","revision":-1,"instance_id":"i","kind":"Started"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"run_id":"r","revision":4294967296,"instance_id":"i","kind":"Started"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"run_id":"r","revision":"2","instance_id":"i","kind":"Started"})",
       R"(invalid type: string "2", expected u32)"},
      {R"({"run_id":null,"revision":1,"instance_id":"i","kind":"Started"})", "invalid type: null, expected a string"},
      {R"(["r",1,"i"])", "invalid length 3, expected struct Fact with 4 elements"},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":"delivery"})",
       "unknown variant `delivery`, expected one of `Delivery`, `Started`, `Adoption`, `Exited`, `Submitted`, "
       "`Observation`"},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":"Exited"})",
       R"(invalid type: unit variant, expected newtype variant)"},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":{"id":"s","summary":"x","artifacts":[],"checks":[]}}})",
       "missing field `remaining_work`"},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":["s","x",[],[]]}})",
       "invalid length 4, expected struct Submission with 6 elements"},
      {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Adoption":[]}})",
       "invalid length 0, expected struct variant FactKind::Adoption with 1 element"},
  });
  jt::expect_refusals<Fact>({{R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Delivery":{}}})",
                              "invalid type: map, expected unit"},
                             {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Started":null,"x":1}})",
                              "expected value"},
                             {R"({"run_id":"r","revision":1,"instance_id":"i","kind":{"Submitted":{"id":"s",)"
                              R"("summary":"x","artifacts":[],"checks":[],"remaining_work":[],"outcome":null}}})",
                              "expected value"}},
                            jt::text_only);
}

TEST(CommandForm, EveryVariantAsWritten) {
  const d::Review review{"v1", "s1", 1, d::ReviewOutcome::Accepted, "ok",
                         {d::Assessment{0, d::Verdict::Satisfied, {{d::EvidenceSource::LabObservation, "seen"}}}}};
  struct Row {
    Command command;
    const char* text;
  };
  const Row rows[] = {
      {cmd::Create{std::nullopt, kReq}, R"({"Create":{"coordinator":null,"requirements":)"
                                         R"({"goal":"g","work_scope":"s","deliverables":["d"],"acceptance_criteria":["c0","c1"]}}})"},
      {cmd::Authorize{"a1", 1, "i1", d::execution_target::NewRun{}},
       R"({"Authorize":{"authorization":"a1","revision":1,"instance":"i1","target":"NewRun"}})"},
      {cmd::Authorize{"a2", 2, "i1", d::execution_target::ExistingRun{"r1"}},
       R"({"Authorize":{"authorization":"a2","revision":2,"instance":"i1","target":{"ExistingRun":"r1"}}})"},
      {cmd::Dispatch{"r2", "a2", std::pair<std::string, std::string>{"r1", "again"}},
       R"({"Dispatch":{"run":"r2","authorization":"a2","retry":["r1","again"]}})"},
      {cmd::Dispatch{"r1", "a1", std::nullopt}, R"({"Dispatch":{"run":"r1","authorization":"a1","retry":null}})"},
      {cmd::RevokeAuthorization{"a1", "k", "why"},
       R"({"RevokeAuthorization":{"authorization":"a1","command_id":"k","reason":"why"}})"},
      {cmd::Revise{1, kReq, "more"}, R"({"Revise":{"revision":1,"requirements":{"goal":"g","work_scope":"s",)"
                                     R"("deliverables":["d"],"acceptance_criteria":["c0","c1"]},"reason":"more"}})"},
      {cmd::Pause{"hold"}, R"({"Pause":{"reason":"hold"}})"},
      {cmd::Resume{}, R"("Resume")"},
      {cmd::Cancel{"stop"}, R"({"Cancel":{"reason":"stop"}})"},
      {review, R"({"Review":{"id":"v1","submission_id":"s1","revision":1,"outcome":"Accepted","rationale":"ok",)"
               R"("assessments":[{"criterion_index":0,"verdict":"Satisfied","evidence":[["LabObservation","seen"]]}]}})"},
      {cmd::Reopen{d::ReopenDestination::Rework, "redo"}, R"({"Reopen":{"destination":"Rework","reason":"redo"}})"},
      {cmd::ReopenBound{d::ReopenDestination::Review, "x", "k", std::nullopt},
       R"({"ReopenBound":{"destination":"Review","reason":"x","command_id":"k","coordinator":null}})"},
      {cmd::Handoff{"k", "c2", "x"}, R"({"Handoff":{"command_id":"k","coordinator":"c2","reason":"x"}})"},
      {cmd::RebindCoordinator{"k", std::nullopt, "x"},
       R"({"RebindCoordinator":{"command_id":"k","coordinator":null,"reason":"x"}})"},
      {cmd::WithdrawRun{"r1", "k", "x", 18446744073709551615u},
       R"({"WithdrawRun":{"run":"r1","command_id":"k","reason":"x","at_ms":18446744073709551615}})"},
      {Fact{"r1", 1, "i1", fk::Started{}},
       R"({"RecordFact":{"run_id":"r1","revision":1,"instance_id":"i1","kind":"Started"}})"},
      {cmd::ReconcileFact{"in1"}, R"({"ReconcileFact":{"inbox_id":"in1"}})"},
  };
  for (const Row& row : rows) {
    jt::expect_round_trip(row.command, row.text);
    EXPECT_EQ(std::string_view(row.text).find(d::command_name(row.command)), row.text[0] == '"' ? 1u : 2u) << row.text;
  }
}

TEST(CommandForm, LenientShapesAndRefusals) {
  jt::expect_reads<Command>({
      {R"({"Resume":null})", cmd::Resume{}},
      {R"({"Create":{"requirements":["g","s",["d"],["c0","c1"]]}})", cmd::Create{std::nullopt, kReq}},
      {R"({"Create":[null,["g","s",["d"],["c0","c1"]]]})", cmd::Create{std::nullopt, kReq}},
      {R"({"Dispatch":{"run":"r","authorization":"a"}})", cmd::Dispatch{"r", "a", std::nullopt}},
      {R"({"Pause":{"reason":"x","other":1}})", cmd::Pause{"x"}},
      {R"({"Pause":{"reason":""}})", cmd::Pause{""}},
      {R"({"Authorize":{"authorization":"a","revision":1,"instance":"i","target":{"NewRun":null}}})",
       cmd::Authorize{"a", 1, "i", d::execution_target::NewRun{}}},
      {R"({"Handoff":{"command_id":"k","coordinator":"c","reason":"x"}})", cmd::Handoff{"k", "c", "x"}},
      {R"({"RebindCoordinator":{"command_id":"k","coordinator":"c","reason":"x"}})",
       cmd::RebindCoordinator{"k", "c", "x"}},
      {R"({"Reopen":{"destination":{"Rework":null},"reason":"x"}})", cmd::Reopen{d::ReopenDestination::Rework, "x"}},
  });
  jt::expect_refusals<Command>({
      {R"("resume")",
       "unknown variant `resume`, expected one of `Create`, `Authorize`, `Dispatch`, `RevokeAuthorization`, "
       "`Revise`, `Pause`, `Resume`, `Cancel`, `Review`, `Reopen`, `ReopenBound`, `Handoff`, `RebindCoordinator`, "
       "`WithdrawRun`, `RecordFact`, `ReconcileFact`"},
      {R"("Pause")", "invalid type: unit variant, expected struct variant"},
      {R"("Review")", "invalid type: unit variant, expected newtype variant"},
      {R"({"Create":[null]})",
       "invalid length 1, expected struct variant Command::Create with 2 elements"},
      {R"({"Pause":{"Reason":"x"}})", "missing field `reason`"},
      {R"({"Pause":"x"})", R"(invalid type: string "x", expected struct variant Command::Pause)"},
      {R"({"Authorize":{"authorization":"a","revision":4294967296,"instance":"i","target":"NewRun"}})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"Authorize":{"authorization":"a","revision":3.0,"instance":"i","target":"NewRun"}})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"Authorize":{"authorization":"a","revision":1,"instance":"i","target":"ExistingRun"}})",
       "invalid type: unit variant, expected newtype variant"},
      {R"({"Dispatch":{"run":"r","authorization":"a","retry":["r1"]}})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"Dispatch":{"run":"r","authorization":"a","retry":"r1"}})",
       R"(invalid type: string "r1", expected a tuple of size 2)"},
      {R"({"WithdrawRun":{"run":"r","command_id":"k","reason":"x","at_ms":-1}})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"Reopen":{"destination":"review","reason":"x"}})", "unknown variant `review`, expected `Review` or `Rework`"},
  });
  // Stored command text: the reader's own words for shapes that no command has.
  jt::expect_refusals<Command>(
      {
          {"{}", "expected value"},
          {"5", "expected value"},
          {R"({"Pause":{"reason":"x"},"Resume":null})", "expected value"},
          {R"({"Authorize":{"authorization":"a","revision":1,"instance":"i","target":null}})", "expected value"},
          {R"({"Resume":{}})", "invalid type: map, expected unit"},
          {R"({"Dispatch":{"run":"r","authorization":"a","retry":["a","b","c"]}})", "trailing characters"},
          {R"({"RecordFact":["r",1,"i","Started","x"]})", "trailing characters"},
      },
      jt::text_only);
}

// A record tagged by a member, as a source intent is: its command is read
// from content set aside before the tag is known.
struct PlanOp {
  bool operator==(const PlanOp&) const = default;
};
struct RevisionOp {
  Command request;
  bool operator==(const RevisionOp&) const = default;
};
struct SourceOp : std::variant<PlanOp, RevisionOp> {
  using variant::variant;
};
constexpr korvelin::json::Field revision_op_fields[] = {korvelin::json::table::field<&RevisionOp::request>("request")};
constexpr korvelin::json::Record revision_op_form{"Revision", revision_op_fields, korvelin::json::Unknown::skip,
                                                  "SourceOp"};
constexpr korvelin::json::Alt source_op_alts[] = {
    korvelin::json::table::unit<SourceOp, PlanOp>("Plan"),
    korvelin::json::table::record<SourceOp, RevisionOp>("Revision", revision_op_form),
};
constexpr korvelin::json::Variant source_op_table{"SourceOp", korvelin::json::table::internal("kind"), source_op_alts};
const korvelin::json::Variant& describe(korvelin::json::of<SourceOp>) { return source_op_table; }

TEST(CommandForm, BufferedReadingDiffersOnlyWhereItShould) {
  struct Row {
    const char* command;
    const char* message;  // empty: read
  };
  const Row rows[] = {
      {R"({"Resume":{}})", ""},
      {R"("Resume")", ""},
      {R"({"RecordFact":{"run_id":"r","revision":1,"instance_id":"i","kind":{"Delivery":{}}}})", ""},
      {R"({"Pause":"x"})", R"(invalid type: string "x", expected struct variant)"},
      {R"({"RecordFact":["r",1,"i","Started","x"]})", "invalid length 5, expected 4 elements in sequence"},
      {R"({"Dispatch":{"run":"r","authorization":"a","retry":["a","b","c"]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"Pause":{"reason":"x"},"Resume":null})", "invalid value: map, expected map with a single key"},
      {R"([1])", "invalid type: sequence, expected string or map"},
  };
  for (const Row& row : rows) {
    const std::string text = std::string(R"({"kind":"Revision","request":)") + row.command + "}";
    const auto got = korvelin::json::from_text<SourceOp>(text);
    if (*row.message == '\0') {
      EXPECT_TRUE(got.has_value()) << row.command << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got.has_value()) << row.command;
      EXPECT_EQ(got.error().message, row.message) << row.command;
    }
  }
}

TEST(ReviewForm, MembersAndAssessments) {
  jt::expect_refusals<d::Review>({
      {R"({"submission_id":"s","revision":1,"outcome":"Rework","rationale":"r","assessments":[]})", "missing field `id`"},
      {R"({"id":"v","submission_id":"s","revision":1.5,"outcome":"Rework","rationale":"r","assessments":[]})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"v","submission_id":"s","revision":1,"outcome":"Rework","rationale":"r",)"
       R"("assessments":[{"criterion_index":-1,"verdict":"Satisfied","evidence":[]}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"v","submission_id":"s","revision":1,"outcome":"Rework","rationale":"r",)"
       R"("assessments":[{"criterion_index":0,"verdict":"Satisfied","evidence":[["LabObservation"]]}]})",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"id":"v","submission_id":"s","revision":1,"outcome":"Rework","rationale":"r",)"
       R"("assessments":[{"criterion_index":0,"verdict":"satisfied","evidence":[]}]})",
       "unknown variant `satisfied`, expected one of `Satisfied`, `NotSatisfied`, `Uncertain`"},
  });
  jt::expect_reads<d::Review>({{R"({"id":"","submission_id":"s","revision":4294967295,"outcome":"Rework","rationale":"r",)"
                                R"("assessments":[{"criterion_index":0,"verdict":"Uncertain","evidence":[],"x":1}]})",
                                d::Review{"", "s", 4294967295u, d::ReviewOutcome::Rework, "r",
                                          {d::Assessment{0, d::Verdict::Uncertain, {}}}}}});
}

}  // namespace
