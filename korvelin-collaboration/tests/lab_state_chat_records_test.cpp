#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(ChatMessageForm, WritesEveryMemberWithNullsForNone) {
  expect_round_trip(lab_state::ChatMessage{"m1",
                                           0,
                                           lab_state::MessageRole::user,
                                           {},
                                           {},
                                           {},
                                           lab_state::ChatMessageKind::text,
                                           "hi",
                                           lab_state::MessageDelivery::queued,
                                           {},
                                           {},
                                           {},
                                           {}},
                    R"({"id":"m1","sequence":0,"author":"user","instance_id":null,"task_id":null,"run_id":null,)"
                    R"("kind":"text","text":"hi","delivery":"queued","turn_id":null,"recipient":null,)"
                    R"("source_outbox":null,"target_run":null})");
  expect_round_trip(lab_state::ChatMessage{"m2", 18446744073709551615u, lab_state::MessageRole::side_question, "i", "t",
                                           "r", lab_state::ChatMessageKind::tool, "x",
                                           lab_state::MessageDelivery::reconcile, "turn", "coordinator", 7u, "r2"},
                    R"({"id":"m2","sequence":18446744073709551615,"author":"side_question","instance_id":"i",)"
                    R"("task_id":"t","run_id":"r","kind":"tool","text":"x","delivery":"reconcile","turn_id":"turn",)"
                    R"("recipient":"coordinator","source_outbox":7,"target_run":"r2"})");
}

TEST(ChatMessageForm, ReadsAndRefuses) {
  const lab_state::ChatMessage minimal{"m",
                                       3,
                                       lab_state::MessageRole::lab,
                                       {},
                                       {},
                                       {},
                                       lab_state::ChatMessageKind::status,
                                       "s",
                                       lab_state::MessageDelivery::processed,
                                       {},
                                       {},
                                       {},
                                       {}};
  expect_reads<lab_state::ChatMessage>({
      {R"({"delivery":"processed","text":"s","kind":"status","author":"lab","sequence":3,"id":"m",)"
       R"("mentions":[1,2],"source_outbox":null})",
       minimal},
      {R"(["m",3,{"lab":null},null,null,null,"status","s","processed",null,null,null,null])", minimal},
  });
  expect_refusals<lab_state::ChatMessage>({
      {R"({"id":"m","sequence":1,"kind":"text","delivery":"queued"})", "missing field `author`"},
      {R"({"id":"m","sequence":1,"author":"user","kind":"Text","text":"","delivery":"queued"})",
       "unknown variant `Text`, expected one of `text`, `question`, `submission`, `status`, `tool`"},
      {R"({"id":"m","sequence":1,"author":"user","kind":"text","text":"","delivery":"written"})",
       "unknown variant `written`, expected one of `queued`, `writing`, `accepted`, `processed`, `reconcile`, "
       "`failed`"},
      {R"({"id":"m","sequence":-1,"author":"user","kind":"text","text":"","delivery":"queued"})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"m","sequence":1.0,"author":"user","kind":"text","text":"","delivery":"queued"})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"(["m",1,"user",null,null,null,"text","","queued",null,null,null])",
       "invalid length 12, expected struct ChatMessage with 13 elements"},
  });
}

TEST(MessageRoleWords, ReadExactlyTheirNames) {
  for (const std::string_view word : lab_state::message_role_words) {
    const auto role = json::from_text<lab_state::MessageRole>("\"" + std::string(word) + "\"");
    ASSERT_TRUE(role.has_value()) << word;
    EXPECT_EQ(json::word(*role), word);
  }
  const std::string_view roles = "expected one of `user`, `coordinator`, `executor`, `lab`, `side_question`";
  for (const std::string_view bad : {"User", " user", "side-question", "executors"}) {
    const auto role = json::from_text<lab_state::MessageRole>("\"" + std::string(bad) + "\"");
    ASSERT_FALSE(role.has_value()) << bad;
    EXPECT_EQ(role.error().message, "unknown variant `" + std::string(bad) + "`, " + std::string(roles));
  }
}

lab_state::ChatTurn plain_turn() {
  lab_state::ChatTurn turn;
  turn.id = "turn-1";
  turn.instance_id = "i";
  turn.session_id = "s";
  turn.attempt_id = "a";
  turn.role = lab_state::MessageRole::coordinator;
  turn.state = lab_state::ChatTurnState::accepted;
  return turn;
}

TEST(ChatTurnForm, LeavesOutEmptyListsAndNoneLinksButWritesNulls) {
  expect_round_trip(plain_turn(),
                    R"({"id":"turn-1","instance_id":"i","session_id":"s","attempt_id":"a","role":"coordinator",)"
                    R"("task_id":null,"run_id":null,"revision":null,"messages":[],"state":"accepted",)"
                    R"("native_turn_id":null,"summary_only":false,"last_activity_at_ms":null})");
  lab_state::ChatTurn full = plain_turn();
  full.role = lab_state::MessageRole::executor;
  full.task_id = "t";
  full.run_id = "r";
  full.revision = 4294967295u;
  full.messages = {"m1", "m2"};
  full.redelivered = {"m1"};
  full.continuation_of = "turn-0";
  full.auto_continued_by = "turn-2";
  full.state = lab_state::ChatTurnState::completed;
  full.native_turn_id = "n";
  full.summary_only = true;
  full.last_activity_at_ms = 1700000000000u;
  full.context = lab_state::ContextReading{};
  expect_round_trip(full,
                    R"({"id":"turn-1","instance_id":"i","session_id":"s","attempt_id":"a","role":"executor",)"
                    R"("task_id":"t","run_id":"r","revision":4294967295,"messages":["m1","m2"],)"
                    R"("redelivered":["m1"],"continuation_of":"turn-0","auto_continued_by":"turn-2",)"
                    R"("state":"completed","native_turn_id":"n","summary_only":true,)"
                    R"("last_activity_at_ms":1700000000000,)"
                    R"("context":{"used_tokens":null,"window_tokens":null,"observed_at_ms":null}})");
}

TEST(ChatTurnForm, ReadsDefaultsAndNulls) {
  expect_reads<lab_state::ChatTurn>({
      {R"({"id":"turn-1","instance_id":"i","session_id":"s","attempt_id":"a","role":"coordinator",)"
       R"("messages":[],"state":"accepted","redelivered":[],"continuation_of":null,"context":null,)"
       R"("title":{"a":1}})",
       plain_turn()},
  });
  expect_refusals<lab_state::ChatTurn>({
      {R"({"id":"t","instance_id":"i","attempt_id":"a","role":"user","state":"running"})",
       "missing field `session_id`"},
      {R"({"id":"t","instance_id":"i","session_id":"s","attempt_id":"a","role":"user","messages":[],)"
       R"("state":"running","redelivered":null})",
       "invalid type: null, expected a sequence"},
      {R"({"id":"t","instance_id":"i","session_id":"s","attempt_id":"a","role":"user","messages":[],)"
       R"("state":"running","summary_only":null})",
       "invalid type: null, expected a boolean"},
      {R"({"id":"t","instance_id":"i","session_id":"s","attempt_id":"a","role":"user","messages":[],)"
       R"("state":"complete"})",
       "unknown variant `complete`, expected one of `planned`, `writing`, `accepted`, `running`, `completed`, "
       "`interrupted`, `failed`, `reconcile`, `abandoned`"},
      {R"({"id":"t","instance_id":"i","session_id":"s","attempt_id":"a","role":"user","messages":[],)"
       R"("state":"running","revision":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"t","instance_id":"i","session_id":"s","attempt_id":"a","role":"user","messages":[],)"
       R"("state":"running","last_activity_at_ms":1.5e12})",
       "invalid type: floating point `1500000000000.0`, expected u64"},
  });
}

TEST(ContextReadingForm, ArrayMayEndBeforeItsTime) {
  expect_round_trip(lab_state::ContextReading{18446744073709551615u, 200000u, 5u},
                    R"({"used_tokens":18446744073709551615,"window_tokens":200000,"observed_at_ms":5})");
  expect_reads<lab_state::ContextReading>({
      {R"({})", lab_state::ContextReading{}},
      {R"({"observed_at_ms":1,"window_tokens":2,"used_tokens":3,"extra":[]})", lab_state::ContextReading{3u, 2u, 1u}},
      {R"([10,20])", lab_state::ContextReading{10u, 20u, std::nullopt}},
  });
  expect_refusals<lab_state::ContextReading>({
      {R"([10])", "invalid length 1, expected struct ContextReading with 3 elements"},
      {R"({"used_tokens":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"used_tokens":18446744073709551616})", "invalid type: floating point `18446744073709552000.0`, expected u64"},
  });
}

TEST(TurnErrorForm, MessageIsNullWhenNoneAndTruncatedIsRequired) {
  expect_round_trip(lab_state::TurnError{"E1", "rate_limited", "native", std::nullopt, false},
                    R"({"code":"E1","category":"rate_limited","source":"native","message":null,"truncated":false})");
  expect_reads<lab_state::TurnError>({
      {R"({"code":"c","category":"network","source":"s","truncated":true})",
       lab_state::TurnError{"c", "network", "s", std::nullopt, true}},
  });
  expect_refusals<lab_state::TurnError>({
      {R"({"code":"c","category":"x","source":"s"})", "missing field `truncated`"},
      {R"(["c","x","s",null])", "invalid length 4, expected struct TurnError with 5 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
