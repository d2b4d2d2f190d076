#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/activity_record.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

lab_state::ActivityRecord minimal_activity() {
  lab_state::ActivityRecord a;
  a.id = "act-1";
  a.turn_id = "turn-1";
  a.instance_id = "i";
  a.role = lab_state::MessageRole::executor;
  a.kind = lab_state::ActivityKind::command;
  a.tool_name = "shell";
  a.summary = "ls";
  a.status = lab_state::ActivityStatus::started;
  return a;
}

constexpr std::string_view minimal_text =
    R"({"id":"act-1","rev":0,"order":0,"turn_id":"turn-1","instance_id":"i","role":"executor",)"
    R"("task_id":null,"run_id":null,"revision":null,"kind":"command","tool_name":"shell","summary":"ls",)"
    R"("status":"started","input":[],"output":null,"exit_code":null,"cwd":null,"native_duration_ms":null,)"
    R"("started_at_ms":null,"ended_at_ms":null,"files":[],"plan":null,"approval_id":null,)"
    R"("flags":{"private_file":false,"unsupported_shape":false,"hidden_fields":0},"details":[]})";

TEST(ActivityRecordForm, WritesEveryMemberButAnAbsentParent) {
  expect_round_trip(minimal_activity(), minimal_text);

  lab_state::ActivityRecord full = minimal_activity();
  full.rev = 9;
  full.order = 4;
  full.parent_activity_id = "act-0";
  full.task_id = "t";
  full.run_id = "r";
  full.revision = 2;
  full.input = {{"command", "ls -la", false}, {"token", std::nullopt, true}};
  full.output = lab_state::ActivityOutput{"head", "tail", 18446744073709551615u, 5, 1, true};
  full.exit_code = -1;
  full.cwd = "/w";
  full.native_duration_ms = 12;
  full.started_at_ms = 1;
  full.ended_at_ms = 2;
  full.files = {{"a.txt", false, lab_state::FileChangeKind::renamed, 3, std::nullopt, "d1"},
                {std::nullopt, true, lab_state::FileChangeKind::unknown, std::nullopt, std::nullopt, std::nullopt}};
  full.plan = std::vector<lab_state::PlanStep>{{"first", lab_state::PlanStepStatus::in_progress}};
  full.approval_id = "ap";
  full.flags = {true, true, 4294967295u};
  full.details = {{"d1", lab_state::ActivityDetailKind::diff, "a.txt", 10, true}};
  expect_round_trip(
      full,
      R"({"id":"act-1","rev":9,"order":4,"turn_id":"turn-1","parent_activity_id":"act-0","instance_id":"i",)"
      R"("role":"executor","task_id":"t","run_id":"r","revision":2,"kind":"command","tool_name":"shell",)"
      R"("summary":"ls","status":"started","input":[{"label":"command","value":"ls -la","hidden":false},)"
      R"({"label":"token","value":null,"hidden":true}],"output":{"head":"head","tail":"tail",)"
      R"("total_bytes":18446744073709551615,"omitted_bytes":5,"held_bytes":1,"secret_block":true},)"
      R"("exit_code":-1,"cwd":"/w","native_duration_ms":12,"started_at_ms":1,"ended_at_ms":2,)"
      R"("files":[{"path":"a.txt","hidden":false,"change":"renamed","additions":3,"deletions":null,)"
      R"("detail_id":"d1"},{"path":null,"hidden":true,"change":"unknown","additions":null,"deletions":null,)"
      R"("detail_id":null}],"plan":[{"text":"first","status":"in_progress"}],"approval_id":"ap",)"
      R"("flags":{"private_file":true,"unsupported_shape":true,"hidden_fields":4294967295},)"
      R"("details":[{"id":"d1","kind":"diff","file_path":"a.txt","bytes":10,"truncated":true}]})");

  lab_state::ActivityRecord empty_plan = minimal_activity();
  empty_plan.plan = std::vector<lab_state::PlanStep>{};
  EXPECT_NE(json::to_text(empty_plan).find(R"("plan":[],)"), std::string::npos);
}

TEST(ActivityRecordForm, ReadsTheRequiredCoreAndSkipsUnknownMembers) {
  expect_reads<lab_state::ActivityRecord>({
      {R"({"id":"act-1","turn_id":"turn-1","instance_id":"i","role":"executor","kind":"command",)"
       R"("tool_name":"shell","summary":"ls","status":"started","input":[],"files":[],)"
       R"("flags":{"private_file":false,"unsupported_shape":false,"hidden_fields":0},"details":[],)"
       R"("parent_activity_id":null,"title":{"x":[1]}})",
       minimal_activity()},
      {R"(["act-1",0,0,"turn-1",null,"i","executor",null,null,null,"command","shell","ls","started",[],null,)"
       R"(null,null,null,null,null,[],null,null,[false,false,0],[]])",
       minimal_activity()},
  });
}

TEST(ActivityRecordForm, Refusals) {
  const std::string two_values = std::string(minimal_text) + " {}";
  expect_refusals<lab_state::ActivityRecord>({
      {R"({"id":"a","instance_id":"i"})", "missing field `turn_id`"},
      {R"({"id":"a","turn_id":"x","instance_id":"i","role":"User"})",
       "unknown variant `User`, expected one of `user`, `coordinator`, `executor`, `lab`, `side_question`"},
      {R"({"id":"a","turn_id":"x","rev":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","turn_id":"x","order":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"id":"a","turn_id":"x","revision":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","turn_id":"x","kind":"Command"})",
       "unknown variant `Command`, expected one of `command`, `file_change`, `read`, `search`, `web`, `mcp`, "
       "`lab_tool`, `plan`, `reasoning`, `sub_agent`, `other`"},
      {R"({"id":"a","turn_id":"x","status":"complete"})",
       "unknown variant `complete`, expected one of `pending`, `started`, `output_only`, `awaiting_approval`, "
       "`completed`, `failed`, `declined`, `unresolved`"},
      {R"(["act-1",0,0,"turn-1",null,"i","executor",null,null,null,"command","shell","ls","started",[],null,)"
       R"(null,null,null,null,null,[],null,null,[false,false,0]])",
       "invalid length 25, expected struct ActivityRecord with 26 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct ActivityRecord"},
  });
  expect_refusals<lab_state::ActivityRecord>(
      {{R"({"status":"pending","status":"pending"})", "duplicate field `status`"}, {two_values, "trailing characters"}},
      text_only);
}

TEST(ActivityRecordForm, AnExitCodeKeepsItsSign) {
  lab_state::ActivityRecord a = minimal_activity();
  a.exit_code = -9223372036854775807LL - 1;
  const auto back = json::from_text<lab_state::ActivityRecord>(json::to_text(a));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->exit_code, a.exit_code);
  EXPECT_NE(json::to_text(a).find(R"("exit_code":-9223372036854775808,)"), std::string::npos);
}

TEST(ActivityPartsForm, DefaultsAndRefusals) {
  expect_reads<lab_state::ActivityOutput>({
      {R"({"head":"h","tail":"t","total_bytes":1,"omitted_bytes":0})",
       lab_state::ActivityOutput{"h", "t", 1, 0, 0, false}},
      {R"(["h","t",1,0])", lab_state::ActivityOutput{"h", "t", 1, 0, 0, false}},
      {R"(["h","t",1,0,18446744073709551615])",
       lab_state::ActivityOutput{"h", "t", 1, 0, 18446744073709551615u, false}},
  });
  expect_refusals<lab_state::ActivityOutput>({
      {R"({"head":"h","tail":"t","total_bytes":1,"omitted_bytes":0,"secret_block":null})",
       "invalid type: null, expected a boolean"},
      {R"(["h","t",1])", "invalid length 3, expected struct ActivityOutput with 6 elements"},
  });
  expect_reads<lab_state::ActivityField>(
      {{R"({"label":"l","hidden":false})", lab_state::ActivityField{"l", std::nullopt, false}}});
  expect_refusals<lab_state::ActivityField>({{R"({"label":"l","value":"v"})", "missing field `hidden`"}});
  expect_reads<lab_state::ActivityFile>(
      {{R"({"hidden":false,"change":"renamed","x":1})",
        lab_state::ActivityFile{{}, false, lab_state::FileChangeKind::renamed, {}, {}, {}}}});
  expect_refusals<lab_state::ActivityFile>({
      {R"({"hidden":false,"change":"Modified"})",
       "unknown variant `Modified`, expected one of `added`, `modified`, `deleted`, `renamed`, `unknown`"},
      {R"({"hidden":false,"change":"added","additions":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
  });
  expect_refusals<lab_state::ActivityFlags>(
      {{R"({"private_file":false,"unsupported_shape":false})", "missing field `hidden_fields`"}});
  expect_reads<lab_state::ActivityDetailRef>(
      {{R"({"id":"d","kind":"reasoning","file_path":null,"bytes":3,"truncated":false})",
        lab_state::ActivityDetailRef{"d", lab_state::ActivityDetailKind::reasoning, {}, 3, false}}});
  expect_refusals<lab_state::ActivityDetailRef>({
      {R"({"id":"d","kind":"diff","bytes":3})", "missing field `truncated`"},
      {R"({"id":"d","kind":"diff"})", "missing field `bytes`"},
  });
  expect_refusals<lab_state::PlanStepStatus>({{R"("Completed")",
                                               "unknown variant `Completed`, expected one of `pending`, "
                                               "`in_progress`, `completed`"}});
}

TEST(ActivityPartsValueForm, ListsMembersByName) {
  EXPECT_EQ(json::dump(json::to_value(
                lab_state::ActivityFile{"p", false, lab_state::FileChangeKind::added, 1, std::nullopt, "d"})),
            R"({"additions":1,"change":"added","deletions":null,"detail_id":"d","hidden":false,"path":"p"})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::PlanStep{"x", lab_state::PlanStepStatus::completed})),
            R"({"status":"completed","text":"x"})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::ActivityFlags{false, true, 2})),
            R"({"hidden_fields":2,"private_file":false,"unsupported_shape":true})");
  EXPECT_EQ(json::dump(json::to_value(
                lab_state::ActivityDetailRef{"d", lab_state::ActivityDetailKind::diff, std::nullopt, 4, false})),
            R"({"bytes":4,"file_path":null,"id":"d","kind":"diff","truncated":false})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::ActivityKind::sub_agent)), R"("sub_agent")");
}

TEST(ActivityEnumerations, EveryNameSurvivesAWriteAndARead) {
  const auto check = [](const auto& words, auto tag) {
    using E = decltype(tag);
    for (const std::string_view word : words) {
      const auto value = json::from_text<E>("\"" + std::string(word) + "\"");
      ASSERT_TRUE(value.has_value()) << word;
      EXPECT_EQ(json::to_text(*value), "\"" + std::string(word) + "\"");
    }
  };
  check(lab_state::activity_kind_words, lab_state::ActivityKind{});
  check(lab_state::activity_status_words, lab_state::ActivityStatus{});
  check(lab_state::file_change_kind_words, lab_state::FileChangeKind{});
  check(lab_state::plan_step_status_words, lab_state::PlanStepStatus{});
  check(lab_state::activity_detail_kind_words, lab_state::ActivityDetailKind{});
}

}  // namespace
}  // namespace korvelin::collab
