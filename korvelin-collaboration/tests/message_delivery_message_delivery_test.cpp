// Queued message counts on real stores: messages for a run that has ended
// count as retired, messages for a live run, an unknown run or no run stay
// pending, messages without a recipient or no longer queued count for
// neither, and the last user message's sequence comes along.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/message_delivery/message_delivery.hpp"
#include "korvelin-collaboration/tests/engine_views_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using message_delivery::QueuedMessageCounts;
using Kind = vocab::CollaborationErrorKind;

class MessageDeliveryTest : public EngineViewsTest {
 public:
  void message(const std::string& id, std::optional<std::string> recipient, const std::string& delivery,
               std::optional<std::string> target_run, const std::string& author = "lab") {
    json::Value record = json::Value::object();
    record["author"] = author;
    if (target_run) record["target_run"] = *target_run;
    ASSERT_TRUE(e().collab->connection
                    .execute("INSERT INTO messages(id,task,recipient,delivery,record) VALUES(?1,'t1',?2,?3,?4)", id,
                             recipient, delivery, record.dump())
                    .has_value());
  }
  std::expected<QueuedMessageCounts, Kind> counts() { return message_delivery::queued_counts_by_target(e()); }
};

TEST_F(MessageDeliveryTest, CountsSplitByWhetherTheTargetRunIsGone) {
  EXPECT_EQ(counts(), (QueuedMessageCounts{0, 0, 0}));
  dispatch_run();
  message("m1", "w1", "queued", "r1");
  message("m2", "w1", "queued", "r1");
  message("m3", "w1", "queued", "r-unknown");
  message("m4", "w1", "queued", std::nullopt, "user");
  message("m5", std::nullopt, "queued", "r1");
  message("m6", "w1", "processed", "r1", "user");
  // r1 still runs: everything with a recipient is pending.
  EXPECT_EQ(counts(), (QueuedMessageCounts{4, 0, 6}));
  end_run();
  EXPECT_EQ(counts(), (QueuedMessageCounts{2, 2, 6}));
}

TEST_F(MessageDeliveryTest, RunTargetsOnlyForRunsThatEnded) {
  dispatch_run();
  auto live = message_delivery::resolve_run_targets(e(), {"r1", "r-unknown"});
  ASSERT_TRUE(live.has_value());
  EXPECT_TRUE(live->empty());
  end_run();
  auto ended = message_delivery::resolve_run_targets(e(), {"r1", "r-unknown"});
  ASSERT_TRUE(ended.has_value());
  ASSERT_EQ(ended->size(), 1u);
  EXPECT_EQ(ended->at("r1").task_id, "t1");
  EXPECT_EQ(ended->at("r1").reason(), "run_ended");
}

TEST_F(MessageDeliveryTest, AClosedEngineAnswersNotFound) {
  e().closed = true;
  EXPECT_EQ(counts(), std::unexpected(Kind::NotFound));
}

}  // namespace
}  // namespace korvelin::collab::testing
