// Posting a message once: a repeat after a turn took the message, or after a
// handoff rebound its recipient, answers the stored sequence; other content
// under the same id is a conflict and leaves the stored message alone.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/governance/answer_delivery.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using lab_state::ChatMessage;

class PostMessageOnceTest : public CommandsTest {
 public:
  store::StoreResult<std::uint64_t> post(const ChatMessage& m) {
    return governance::post_message_once(s(), m, references_);
  }
  // Moves the stored message on as a turn start or a handoff does.
  void rewrite(const std::function<void(ChatMessage&)>& edit) {
    ChatMessage stored = *store::read_message(s(), "c1");
    edit(stored);
    stored.sequence = 0;
    ASSERT_TRUE(s().connection
                    .execute("UPDATE messages SET record=?1,delivery=?2,recipient=?3 WHERE id='c1'",
                             json::to_text(stored), store::delivery_text(stored.delivery), stored.recipient)
                    .has_value());
  }
  std::int64_t messages() { return *s().connection.query_one<std::int64_t>("SELECT count(*) FROM messages"); }

 private:
  store::StoredMessageReferences references_;
};

ChatMessage user_text() {
  ChatMessage m = FeedRowsTest::message("c1", lab_state::MessageRole::user);
  m.text = "hi";
  m.delivery = lab_state::MessageDelivery::queued;
  m.recipient = "inst-c";
  return m;
}

TEST_F(PostMessageOnceTest, RepeatsAnswerTheStoredSequence) {
  auto first = post(user_text());
  ASSERT_TRUE(first.has_value());
  struct Row {
    const char* name;
    std::function<void(ChatMessage&)> stored_change;
  };
  for (const Row& row : std::vector<Row>{
           {"unchanged", [](ChatMessage&) {}},
           {"taken by a turn",
            [](ChatMessage& m) {
              m.delivery = lab_state::MessageDelivery::writing;
              m.turn_id = "turn-1";
            }},
           {"rebound by a handoff", [](ChatMessage& m) { m.recipient = "inst-new"; }},
       }) {
    SCOPED_TRACE(row.name);
    rewrite(row.stored_change);
    auto again = post(user_text());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(messages(), 1);
  }
}

TEST_F(PostMessageOnceTest, OtherContentIsAConflict) {
  ASSERT_TRUE(post(user_text()).has_value());
  const ChatMessage stored = *store::read_message(s(), "c1");
  for (const auto& edit : std::vector<std::function<void(ChatMessage&)>>{
           [](ChatMessage& m) { m.text = "hello"; },
           [](ChatMessage& m) { m.author = lab_state::MessageRole::coordinator; },
           [](ChatMessage& m) { m.task_id = "task-1"; },
       }) {
    ChatMessage other = user_text();
    edit(other);
    auto result = post(other);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Kind::IdempotencyConflict);
  }
  EXPECT_EQ(*store::read_message(s(), "c1"), stored);
  EXPECT_EQ(messages(), 1);
}

TEST_F(PostMessageOnceTest, AQueuedMessageWaitsForAHandoff) {
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  auto result = post(user_text());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::CoordinatorLocked);
  EXPECT_EQ(messages(), 0);
}

}  // namespace
}  // namespace korvelin::collab::testing
