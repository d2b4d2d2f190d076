// The stored texts of conversation commands, byte for byte, and the replay
// check that compares them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
using korvelin::collab::lab_state::ControlBinding;
using korvelin::collab::lab_state::ControlMode;
using Kind = korvelin::vocab::CollaborationErrorKind;
using CR = store::CommandRequest;

TEST(CommandRequestText, EveryShapeByteForByte) {
  korvelin::json::Value value = korvelin::json::Value::object();
  value["b"] = 1;
  value["a"] = korvelin::json::Value::array({0.1, 100.0, nullptr, "x"});
  const ControlBinding binding{"s1", "a1", std::nullopt};
  const korvelin::collab::lab_state::WorkerAssignment assignment{"T", "R", "i", 2, "auth", std::nullopt};
  struct Case {
    const char* name;
    store::StoreResult<std::string> text;
    std::string_view expected;
  };
  const Case cases[]{
      {"send with a version", CR::write_kind_and_id(12, "send", "hello"), R"([12,["send","hello"]])"},
      {"setting without a version", CR::write_setting(std::nullopt, "parallel_limit", 4),
       R"([null,["parallel_limit",4]])"},
      {"setting without a number", CR::write_setting(1, "return_gather", std::nullopt),
       R"([1,["return_gather",null]])"},
      {"one text", CR::write_with_text(0, "shutdown"), R"([0,"shutdown"])"},
      {"escapes", CR::write_with_text(std::nullopt, "q\"b\\t\tc\x01/é\n"),
       "[null,\"q\\\"b\\\\t\\tc\\u0001/\xC3\xA9\\n\"]"},
      {"three texts", CR::write_kind_and_two_texts(7, "k", "i", "reason"), R"([7,["k","i","reason"]])"},
      {"number", CR::write_kind_and_number(18446744073709551615u, "approve_coordinator_wakeup", 3),
       R"([18446744073709551615,["approve_coordinator_wakeup",3]])"},
      {"flag", CR::write_kind_and_flag(2, "team_enabled", false), R"([2,["team_enabled",false]])"},
      {"approval", CR::write_kind_id_flag(2, "approve", "ap-1", true), R"([2,["approve","ap-1",true]])"},
      {"plan approval", CR::write_plan_approval(2, "plan-approval", "ap", true, store::ContextChoice::KeepContext),
       R"([2,["plan-approval","ap",true,"keep_context"]])"},
      {"answer without fourth text", CR::write_answer(5, "answer", "q1", "yes", std::nullopt),
       R"([5,["answer","q1","yes",null]])"},
      {"answer with fourth text", CR::write_answer(5, "answer", "q1", "yes", "tool"),
       R"([5,["answer","q1","yes","tool"]])"},
      {"native answer", CR::write_native_answer(5, "native-answer", "q1", std::nullopt, std::nullopt),
       R"([5,["native-answer","q1",null,null]])"},
      {"fine control mode", CR::write_with_control_mode(3, "inst-c", {"w1", "w2"}, ControlMode::Fine),
       R"([3,["inst-c",["w1","w2"],"fine"]])"},
      {"no members", CR::write_with_control_mode(3, "without_coordinator", {}, ControlMode::Automatic),
       R"([3,["without_coordinator",[],"automatic"]])"},
      {"restart progress", CR::write_with_restart_progress(1, "a", "b", store::RestartProgress::ReconciliationRequired),
       R"([1,["a","b","reconciliation_required"]])"},
      {"restart target",
       CR::write_restart_instance(1, "restart", "inst", {4, 9, store::RestartWhen::AfterTurn}),
       R"([1,["restart","inst",{"expected_instance_version":4,"target_revision":9,"when":"after_turn"}]])"},
      {"record payload", CR::write_with_record(8, binding),
       R"([8,{"session_id":"s1","attempt_id":"a1","turn_id":null}])"},
      {"kind and record", CR::write_kind_and_record(8, "bind", binding),
       R"([8,["bind",{"session_id":"s1","attempt_id":"a1","turn_id":null}]])"},
      {"text and records", CR::write_text_and_records(8, "send_current", "hi", binding, binding),
       R"([8,["send_current","hi",{"session_id":"s1","attempt_id":"a1","turn_id":null},)"
       R"({"session_id":"s1","attempt_id":"a1","turn_id":null}]])"},
      {"value sorted", CR::write_with_value(9, value), R"([9,{"a":[0.1,100.0,null,"x"],"b":1}])"},
      {"empty text", CR::write_with_text(std::nullopt, ""), R"([null,""])"},
      {"decision with result", CR::write_decision_with_result(std::nullopt, "ap", false, value),
       R"([null,["ap",false,{"a":[0.1,100.0,null,"x"],"b":1}]])"},
      {"decision with a non-finite result", CR::write_decision_with_result(1, "ap", true, korvelin::json::Value(NAN)),
       R"([1,["ap",true,null]])"},
      {"recovery confirmation", CR::write_kind_id_two_flags(std::nullopt, "recover", "s1", true, false),
       R"([null,["recover","s1",true,false]])"},
      {"resume retry start with a worker",
       CR::write_resume_retry_start(std::nullopt, "s1", "a1", "a2", assignment),
       R"([null,["s1","a1","a2",{"task_id":"T","run_id":"R","instance_id":"i","revision":2,)"
       R"("authorization_id":"auth","session_id":null}]])"},
      {"resume retry start without a worker", CR::write_resume_retry_start(4, "s1", "a1", "a2", std::nullopt),
       R"([4,["s1","a1","a2",null]])"},
      {"turn summary kept", CR::write_turn_summary(std::nullopt, false, 7, "summary"),
       R"([null,[false,7,"summary"]])"},
      {"turn summary absent", CR::write_turn_summary(std::nullopt, true, std::nullopt, std::nullopt),
       R"([null,[true,null,null]])"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.text.has_value()) << c.name;
    EXPECT_EQ(*c.text, c.expected) << c.name;
  }
}

TEST(CommandRequestReplay, ComparesTheStoredTextByteForByte) {
  korvelin::support::sqlite::testing::TempDir dir;
  auto opened = store::open_collaboration_store(dir.file("collaboration.sqlite"), "proj", true);
  ASSERT_TRUE(opened.has_value());
  auto stored = CR::write_kind_and_id(4, "send", "hello");
  ASSERT_TRUE(opened->connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)",
                                         std::string("cmd-1"), *stored));
  struct Case {
    const char* name;
    std::string id;
    store::ExpectedVersion expected;
    std::string_view text;
    store::StoreResult<store::ReplayOutcome> outcome;
  };
  const Case cases[]{
      {"same request", "cmd-1", 4, "hello", store::ReplayOutcome::Replayed},
      {"another version", "cmd-1", 3, "hello", std::unexpected(Kind::IdempotencyConflict)},
      {"no version", "cmd-1", std::nullopt, "hello", std::unexpected(Kind::IdempotencyConflict)},
      {"another text", "cmd-1", 4, "hello ", std::unexpected(Kind::IdempotencyConflict)},
      {"unused id", "cmd-2", 4, "hello", store::ReplayOutcome::NotApplied},
      {"id over 512 bytes", std::string(513, 'c'), 4, "hello", std::unexpected(Kind::InvalidInput)},
      {"empty id", "", 4, "hello", std::unexpected(Kind::InvalidInput)},
      {"id with a newline", "cmd\n1", 4, "hello", std::unexpected(Kind::InvalidInput)},
  };
  for (const Case& c : cases) {
    auto outcome = store::replay_check(*opened, c.id, [&] { return CR::write_kind_and_id(c.expected, "send", c.text); });
    EXPECT_EQ(outcome, c.outcome) << c.name;
  }
  // A 512-byte id is still an id.
  EXPECT_EQ(store::replay_check(*opened, std::string(512, 'c'), [] { return CR::write_with_text(1, "x"); }),
            store::ReplayOutcome::NotApplied);
}

}  // namespace
