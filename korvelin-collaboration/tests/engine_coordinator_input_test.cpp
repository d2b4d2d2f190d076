// What the coordinator may work on next, on real stores: the work gate, the
// deliverable queued messages (scheduled check inputs only when due, tasks'
// control states) and the coordinator's input batch.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/scheduled_checks/scheduled_check.hpp"
#include "korvelin-collaboration/store/control_records.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_lifecycle_fixture.hpp"

namespace korvelin::collab {
namespace {

using lab_state::ChatMessage;
using engine::Kind;
using testing::LifecycleFixture;

class CoordinatorInputTest : public LifecycleFixture {
 public:
  void opened_hook() override { register_coordinator_key(); }

  void append(ChatMessage message) {
    store::StoredMessageReferences references;
    ASSERT_TRUE(store::append_message_tx(*e().collab, std::move(message), references).has_value());
  }
  static ChatMessage user_text(std::string id, std::string text = "hi") {
    ChatMessage message;
    message.id = std::move(id);
    message.author = lab_state::MessageRole::user;
    message.kind = lab_state::ChatMessageKind::text;
    message.text = std::move(text);
    message.recipient = "inst-c";
    return message;
  }
  static ChatMessage lab_status(std::string id) {
    ChatMessage message = user_text(std::move(id), "a run ended");
    message.author = lab_state::MessageRole::lab;
    message.kind = lab_state::ChatMessageKind::status;
    return message;
  }

  std::vector<std::string> ids(const std::vector<ChatMessage>& messages) {
    std::vector<std::string> out;
    for (const ChatMessage& message : messages) out.push_back(message.id);
    return out;
  }
  std::vector<std::string> deliverable(const std::optional<std::string>& target_run = std::nullopt) {
    auto messages = engine::scheduled_check_input(e(), "inst-c", target_run);
    EXPECT_TRUE(messages.has_value()) << messages.error().code();
    return ids(messages.value_or(std::vector<ChatMessage>{}));
  }

  // A scheduled check of task t1's run r1 and its input message, due at
  // `due_at_ms`.
  void schedule_check(std::uint64_t due_at_ms, scheduled_checks::ScheduledCheckState state,
                      std::string text_suffix = "") {
    scheduled_checks::ScheduledCheck check;
    check.request = {"check-1", "t1", "r1", 2, 1, due_at_ms, "看看测试是否通过"};
    check.view.check_id = "check-1";
    check.view.instance_id = "inst-c";
    check.view.state = state;
    check.command = "schedule-1";
    check.input_command = "input-1";
    ASSERT_TRUE(store::upsert_control(*e().collab, store::control_kind::scheduled_check, "check-1", check).has_value());
    ASSERT_TRUE(store::upsert_control_string(*e().collab, store::control_kind::scheduled_check_input,
                                             "user-worker-input-1", "check-1")
                    .has_value());
    ChatMessage message = user_text("user-worker-input-1",
                                    "原任务当前运行的一次检查（预约 check-1；任务 t1，修订 r2，原运行 r1）\n"
                                    "只进行本次检查，沿用本运行已有要求、工具与预算；在原任务中报告结果。\n"
                                    "看看测试是否通过" + text_suffix);
    message.task_id = "t1";
    message.run_id = "r1";
    message.target_run = "r1";
    append(std::move(message));
  }
};

TEST_F(CoordinatorInputTest, WorkGate) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorInputTest&)> arrange;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"authorized and active", [](CoordinatorInputTest&) {}, true},
      {"engine stopping", [](CoordinatorInputTest& t) { t.e().stopping = true; }, false},
      {"paused", [](CoordinatorInputTest& t) { t.seed([](auto& s) { s.control = lab_state::ControlState::Paused; }); },
       false},
      {"no model calls", [](CoordinatorInputTest& t) { t.seed([](auto& s) { s.authorization.model_calls = false; }); },
       false},
      {"no native configuration",
       [](CoordinatorInputTest& t) { t.seed([](auto& s) { s.authorization.native_config = false; }); }, false},
      {"turns spent",
       [](CoordinatorInputTest& t) {
         t.seed([](auto& s) {
           s.authorization.max_turns = 3;
           s.authorization.used_turns = 3;
         });
       },
       false},
      {"no turn limit",
       [](CoordinatorInputTest& t) { t.seed([](auto& s) { s.authorization.used_turns = 1000; }); }, true},
      {"reported budget exhausted",
       [](CoordinatorInputTest& t) {
         t.seed([](auto& s) { s.authorization.reported_budget.tokens = 10; });
         t.services().budget_exhausted = true;
       },
       false},
      {"reported budget left",
       [](CoordinatorInputTest& t) { t.seed([](auto& s) { s.authorization.reported_budget.tokens = 10; }); }, true},
      {"no budget limit, whatever the usage says",
       [](CoordinatorInputTest& t) { t.services().budget_exhausted = true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    c.arrange(*this);
    auto allowed = engine::coordinator_can_take_input(e());
    ASSERT_TRUE(allowed.has_value()) << allowed.error().code();
    EXPECT_EQ(*allowed, c.expected);
  }
  e().closed = true;
  EXPECT_EQ(engine::coordinator_can_take_input(e()).error(), Kind::NotFound);
  e().closed = false;
}

TEST_F(CoordinatorInputTest, BatchPutsUserTextsFirstAndKeepsThemOutOfRestrictedTurns) {
  seed_coordinator();
  append(lab_status("status-1"));
  append(user_text("u1"));
  append(user_text("u2"));

  auto open = engine::next_coordinator_input(e(), "inst-c", std::nullopt);
  ASSERT_TRUE(open.has_value()) << open.error().code();
  EXPECT_FALSE(open->restricted);
  EXPECT_EQ(ids(open->messages), (std::vector<std::string>{"status-1", "u1", "u2"}));

  auto restricted = engine::next_coordinator_input(e(), "inst-c", true);
  ASSERT_TRUE(restricted.has_value());
  EXPECT_TRUE(restricted->restricted);
  EXPECT_EQ(ids(restricted->messages), (std::vector<std::string>{"status-1"}));
}

TEST_F(CoordinatorInputTest, RestrictedBatchOfUserTextsOnlyIsEmpty) {
  seed_coordinator();
  append(user_text("u1"));
  auto batch = engine::next_coordinator_input(e(), "inst-c", true);
  ASSERT_TRUE(batch.has_value());
  EXPECT_TRUE(batch->messages.empty());
  EXPECT_TRUE(batch->restricted);
}

TEST_F(CoordinatorInputTest, BatchHoldsAtMostSixteenMessages) {
  seed_coordinator();
  for (int i = 10; i < 30; ++i) append(user_text("u" + std::to_string(i)));
  auto batch = engine::next_coordinator_input(e(), "inst-c", false);
  ASSERT_TRUE(batch.has_value());
  ASSERT_EQ(batch->messages.size(), 16u);
  EXPECT_EQ(batch->messages.front().id, "u10");
  EXPECT_EQ(batch->messages.back().id, "u25");
}

TEST_F(CoordinatorInputTest, DeliverableMessagesStopAtTwoHundredFiftySix) {
  seed_coordinator();
  for (int i = 0; i < 257; ++i) append(lab_status("s" + std::to_string(1000 + i)));
  const auto delivered = deliverable();
  ASSERT_EQ(delivered.size(), 256u);
  EXPECT_EQ(delivered.back(), "s1255");
}

TEST_F(CoordinatorInputTest, TaskControlDecidesDelivery) {
  seed_coordinator();
  create_task("t1");
  ChatMessage message = lab_status("task-note");
  message.task_id = "t1";
  append(message);
  EXPECT_EQ(deliverable(), (std::vector<std::string>{"task-note"}));
  task_command("c-pause", domain::command::Pause{"hold"}, "t1");
  EXPECT_TRUE(deliverable().empty());
  task_command("c-cancel", domain::command::Cancel{"gone"}, "t1");
  // Only the input of the recipient's current turn goes to a cancelled task.
  EXPECT_TRUE(deliverable().empty());

  ChatMessage bad = lab_status("bad-task");
  bad.task_id = "t 1";
  append(bad);
  auto refused = engine::scheduled_check_input(e(), "inst-c", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Kind::CorruptStore);
}

TEST_F(CoordinatorInputTest, ScheduledCheckInputGoesOnlyWhenDue) {
  using State = scheduled_checks::ScheduledCheckState;
  seed_coordinator();
  create_task("t1");
  const std::uint64_t now = *clock().now_ms();

  schedule_check(now + 60'000, State::scheduled);
  EXPECT_TRUE(deliverable("r1").empty());
  clock().advance(60'000);
  EXPECT_EQ(deliverable("r1"), (std::vector<std::string>{"user-worker-input-1"}));
  // Not a message without a target run.
  EXPECT_TRUE(deliverable().empty());
}

TEST_F(CoordinatorInputTest, CancelledScheduledCheckIsPassedOver) {
  seed_coordinator();
  create_task("t1");
  schedule_check(0, scheduled_checks::ScheduledCheckState::cancelled);
  EXPECT_TRUE(deliverable("r1").empty());
}

TEST_F(CoordinatorInputTest, PausedTaskHoldsItsScheduledCheckBack) {
  seed_coordinator();
  create_task("t1");
  schedule_check(0, scheduled_checks::ScheduledCheckState::scheduled);
  EXPECT_EQ(deliverable("r1").size(), 1u);
  task_command("c-pause", domain::command::Pause{"hold"}, "t1");
  EXPECT_TRUE(deliverable("r1").empty());
}

TEST_F(CoordinatorInputTest, ScheduledCheckInputThatIsNotItsChecksIsCorrupt) {
  seed_coordinator();
  create_task("t1");
  schedule_check(0, scheduled_checks::ScheduledCheckState::scheduled, " (edited)");
  auto refused = engine::scheduled_check_input(e(), "inst-c", std::string("r1"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Kind::CorruptStore);
}

}  // namespace
}  // namespace korvelin::collab
