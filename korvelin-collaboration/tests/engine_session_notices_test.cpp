// Problem notices: the conversation pauses under a fresh "problem-" command
// and a failed status message from the Lab follows under the same id; a
// paused conversation gets none.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/engine/session_notices.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

class ProblemNoticeTest : public CommandsTest {
 public:
  store::StoreResult<std::optional<std::string>> notice(std::string_view text) {
    return engine::post_problem_message(s(), text, references_);
  }
  std::int64_t messages() { return *s().connection.query_one<std::int64_t>("SELECT count(*) FROM messages"); }

 private:
  store::StoredMessageReferences references_;
};

TEST_F(ProblemNoticeTest, PausesThenTellsWhyOnce) {
  auto posted = notice("主控进程启动失败");
  ASSERT_TRUE(posted.has_value());
  ASSERT_TRUE(posted->has_value());
  const std::string id = **posted;
  EXPECT_TRUE(fresh_id(id, "problem-"));
  EXPECT_EQ(request(id), R"([null,"主控进程启动失败"])");
  const lab_state::LabState st = state();
  EXPECT_EQ(st.control, lab_state::ControlState::Paused);
  EXPECT_EQ(st.version, 1u);
  lab_state::ChatMessage expected;
  expected.id = id;
  expected.author = lab_state::MessageRole::lab;
  expected.kind = lab_state::ChatMessageKind::status;
  expected.delivery = lab_state::MessageDelivery::failed;
  expected.text = "主控进程启动失败";
  lab_state::ChatMessage stored = *store::read_message(s(), id);
  stored.sequence = 0;
  EXPECT_EQ(stored, expected);

  // A second notice right after finds the conversation paused.
  auto second = notice("主控进程启动失败");
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(state().version, 1u);
  EXPECT_EQ(messages(), 1);
  EXPECT_EQ(journal_rows(), 1);
}

TEST_F(ProblemNoticeTest, AppliesDuringAHandoffAndKeepsThePauseWhenTheNoticeFails) {
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  // A notice over 1 MiB cannot be stored; the pause stays.
  auto posted = notice(std::string(store::kMaxMessageTextBytes + 1, 'x'));
  ASSERT_FALSE(posted.has_value());
  EXPECT_EQ(posted.error(), vocab::CollaborationErrorKind::InvalidInput);
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  EXPECT_EQ(messages(), 0);
}

class EngineProblemNoticeTest : public EngineChangesFixture {};

TEST_F(EngineProblemNoticeTest, OnTheEnginesConversationUnlessClosed) {
  ASSERT_TRUE(engine::post_problem_message(e(), "进程关闭失败").has_value());
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  EXPECT_EQ(*e().collab->connection.query_one<std::int64_t>("SELECT count(*) FROM messages WHERE id LIKE 'problem-%'"),
            1);
  e().closed = true;
  EXPECT_EQ(engine::post_problem_message(e(), "进程关闭失败"),
            std::unexpected(vocab::CollaborationErrorKind::NotFound));
}

}  // namespace
}  // namespace korvelin::collab::testing
