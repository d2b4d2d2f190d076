// Feed pages on a real conversation database: change pages cut along
// revisions, history pages along positions with their 20-turn reach and
// cursors, the views' visibility rules and the run summaries.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/feed_pages.hpp"
#include "korvelin-collaboration/tests/feed_rows_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using namespace store;
using Kind = vocab::CollaborationErrorKind;

FeedQuery after(std::uint64_t rev, std::uint16_t limit = 100, std::optional<FeedScope> scope = std::nullopt) {
  return {store::feed_window::After{rev}, std::move(scope), limit};
}
FeedQuery latest(std::uint16_t limit = 100, std::optional<FeedScope> scope = std::nullopt) {
  return {store::feed_window::Latest{}, std::move(scope), limit};
}
FeedQuery before(std::uint64_t position, std::uint16_t limit = 100) {
  return {store::feed_window::Before{position}, std::nullopt, limit};
}

std::vector<std::string> message_ids(const FeedPage& page) {
  std::vector<std::string> ids;
  for (const FeedMessage& m : page.messages) ids.push_back(m.message.id);
  return ids;
}
std::vector<std::string> turn_ids(const FeedPage& page) {
  std::vector<std::string> ids;
  for (const FeedTurn& t : page.turns) ids.push_back(t.turn.id);
  return ids;
}
std::size_t item_count(const FeedPage& page) {
  return page.messages.size() + page.turns.size() + page.activities.size();
}

class FeedPagesTest : public FeedRowsTest {
 public:
  FeedPage read(const FeedQuery& query) {
    auto page = read_feed(s(), query);
    EXPECT_TRUE(page.has_value()) << (page ? "" : page.error().debug_text());
    return page.value_or(FeedPage{});
  }
  Kind error(const FeedQuery& query) {
    auto page = read_feed(s(), query);
    EXPECT_FALSE(page.has_value());
    return page ? Kind::InvalidInput : page.error();
  }
  std::int64_t current_rev() { return current_feed_rev(s()).value_or(-1); }
  // A user message, visible in the conversation feed.
  std::int64_t user_message(const std::string& id) { return add_message(message(id, lab_state::MessageRole::user)); }
  // A coordinator turn listing the message it answered.
  std::int64_t coordinator_turn(const std::string& id, std::vector<std::string> messages = {}) {
    lab_state::ChatTurn t = turn(id, lab_state::MessageRole::coordinator);
    t.messages = std::move(messages);
    return add_turn(t);
  }
  // A Lab status notice about a run, from the task outbox.
  lab_state::ChatMessage run_status(const std::string& id, const std::string& task, const std::string& run,
                         const std::string& instance) {
    lab_state::ChatMessage m = message(id, lab_state::MessageRole::lab, lab_state::ChatMessageKind::status);
    m.task_id = task;
    m.run_id = run;
    m.instance_id = instance;
    m.source_outbox = 7;
    return m;
  }
};

TEST_F(FeedPagesTest, RefusesLimitsAndScopesOutsideTheirBounds) {
  EXPECT_TRUE(read_feed(s(), after(0, 500)).has_value());
  EXPECT_TRUE(read_feed(s(), latest(500)).has_value());
  const std::string long_id(513, 'x');
  const struct {
    const char* name;
    FeedQuery query;
  } rows[] = {
      {"limit 0", after(0, 0)},
      {"limit 501", latest(501)},
      {"task id of 513 bytes", latest(10, FeedScope{long_id, "r"})},
      {"blank run id", after(0, 10, FeedScope{"t", "  "})},
      {"empty task id", latest(10, FeedScope{"", "r"})},
      {"control character", latest(10, FeedScope{"t", "r\n"})},
  };
  for (const auto& row : rows) EXPECT_EQ(error(row.query), Kind::InvalidInput) << row.name;
  EXPECT_TRUE(read_feed(s(), latest(10, FeedScope{std::string(512, 'x'), "r"})).has_value());
}

TEST_F(FeedPagesTest, ChangePagesAreCutAtTheLimitAndContinueFromTheirRevision) {
  for (int i = 0; i < 6; ++i) user_message("m" + std::to_string(i));
  for (int i = 0; i < 6; ++i) coordinator_turn("t" + std::to_string(i));
  touch("messages", "m0");  // m0 moves behind every other change: twelve changes in all

  const FeedPage empty = read(after(static_cast<std::uint64_t>(current_rev())));
  EXPECT_EQ(item_count(empty), 0u);
  EXPECT_FALSE(empty.has_more);
  EXPECT_EQ(empty.rev, static_cast<std::uint64_t>(current_rev()));
  EXPECT_FALSE(empty.before);

  const FeedPage first = read(after(0, 10));
  EXPECT_TRUE(first.has_more);
  EXPECT_EQ(item_count(first), 10u);
  EXPECT_EQ(message_ids(first), (std::vector<std::string>{"m1", "m2", "m3", "m4", "m5"}));
  EXPECT_EQ(turn_ids(first), (std::vector<std::string>{"t0", "t1", "t2", "t3", "t4"}));
  EXPECT_EQ(first.rev, first.turns.back().rev);  // the tenth change
  EXPECT_FALSE(first.before);

  const FeedPage rest = read(after(first.rev, 10));
  EXPECT_FALSE(rest.has_more);
  EXPECT_EQ(message_ids(rest), std::vector<std::string>{"m0"});
  EXPECT_EQ(turn_ids(rest), std::vector<std::string>{"t5"});
  EXPECT_EQ(rest.rev, static_cast<std::uint64_t>(current_rev()));

  // A revision beyond the signed range reads as the largest one.
  EXPECT_EQ(item_count(read(after(UINT64_MAX))), 0u);
}

TEST_F(FeedPagesTest, HistoryWithFewTurnsStartsAtTheBeginning) {
  // 5 turns and 30 visible items.
  for (int t = 0; t < 5; ++t) {
    std::vector<std::string> asked;
    for (int m = 0; m < 5; ++m) {
      asked.push_back("m" + std::to_string(t) + "-" + std::to_string(m));
      user_message(asked.back());
    }
    coordinator_turn("t" + std::to_string(t), asked);
  }
  const FeedPage page = read(latest(50));
  EXPECT_EQ(page.messages.size(), 25u);
  EXPECT_EQ(page.turns.size(), 5u);
  EXPECT_FALSE(page.before);
  EXPECT_EQ(page.rev, static_cast<std::uint64_t>(current_rev()));
  EXPECT_FALSE(page.has_more);
  EXPECT_EQ(page.messages.front().message.id, "m0-0");  // ascending position
}

TEST_F(FeedPagesTest, HistoryReachesBackOverTwentyCoordinatorTurns) {
  std::vector<std::int64_t> message_positions;
  for (int t = 0; t < 30; ++t) {
    const std::string asked = "m" + std::to_string(t);
    message_positions.push_back(user_message(asked));
    coordinator_turn("t" + std::to_string(t), {asked});
    // Executor turns are not counted toward the twenty.
    add_turn(turn("x" + std::to_string(t), lab_state::MessageRole::executor, "T", "R"));
  }
  const FeedPage page = read(latest(500));
  // Turns t10..t29 and their messages; the window starts at m10, t10's message.
  EXPECT_EQ(page.turns.size(), 20u);
  EXPECT_EQ(page.turns.front().turn.id, "t10");
  EXPECT_EQ(page.messages.size(), 20u);
  EXPECT_EQ(page.messages.front().message.id, "m10");
  ASSERT_TRUE(page.before);
  EXPECT_EQ(*page.before, static_cast<std::uint64_t>(message_positions[10]));

  const FeedPage older = read(before(*page.before, 500));
  EXPECT_EQ(older.turns.size(), 10u);
  EXPECT_EQ(older.turns.back().turn.id, "t9");
  EXPECT_EQ(older.messages.front().message.id, "m0");
  EXPECT_FALSE(older.before);
}

TEST_F(FeedPagesTest, HistoryCursorOnlyWhenOlderItemsExist) {
  for (int i = 0; i < 4; ++i) user_message("m" + std::to_string(i));
  const FeedPage full = read(latest(4));
  EXPECT_EQ(full.messages.size(), 4u);
  EXPECT_FALSE(full.before);  // exactly full, nothing older

  const FeedPage cut = read(latest(3));
  EXPECT_EQ(message_ids(cut), (std::vector<std::string>{"m1", "m2", "m3"}));
  ASSERT_TRUE(cut.before);
  EXPECT_EQ(*cut.before, cut.messages.front().seq);
  const FeedPage last = read(before(*cut.before, 3));
  EXPECT_EQ(message_ids(last), std::vector<std::string>{"m0"});
  EXPECT_FALSE(last.before);

  // A page ending before the first position is empty and has no cursor.
  const FeedPage none = read(before(last.messages.front().seq, 3));
  EXPECT_EQ(item_count(none), 0u);
  EXPECT_FALSE(none.before);
}

TEST_F(FeedPagesTest, HistoryKeepsItemsThatShareTheLastPosition) {
  // A migrated turn shares its position with the last message it lists.
  user_message("m0");
  const std::int64_t shared = user_message("m1");
  lab_state::ChatTurn t = turn("t", lab_state::MessageRole::coordinator);
  t.messages = {"m1"};
  ASSERT_TRUE(s().connection.execute(
      "INSERT INTO turns(id,session,active,record,rev,ord,role) VALUES('t','s',0,?1,?2,?3,'coordinator')",
      json::to_text(t), next("rev"), shared));
  const FeedPage page = read(latest(1));
  EXPECT_EQ(message_ids(page), std::vector<std::string>{"m1"});
  EXPECT_EQ(turn_ids(page), std::vector<std::string>{"t"});
  EXPECT_EQ(page.before, static_cast<std::uint64_t>(shared));
}

TEST_F(FeedPagesTest, ConversationFeedHidesWorkerOutputAndRunNotices) {
  lab_state::ChatMessage worker_output = message("worker-output", lab_state::MessageRole::executor);
  worker_output.turn_id = "x";
  lab_state::ChatMessage worker_question =
      message("worker-question", lab_state::MessageRole::executor, lab_state::ChatMessageKind::question);
  worker_question.turn_id = "x";
  lab_state::ChatMessage worker_to_coordinator = message("worker-to-coordinator", lab_state::MessageRole::executor);
  worker_to_coordinator.turn_id = "x";
  worker_to_coordinator.recipient = "coord";
  lab_state::ChatMessage notice = run_status("run-notice", "T", "R", "worker");
  lab_state::ChatMessage routing = message("routing", lab_state::MessageRole::lab, lab_state::ChatMessageKind::status);
  routing.task_id = "T";
  routing.run_id = "R";
  routing.target_run = "R";
  routing.recipient = "worker";
  routing.text = R"({"kind":"resource_routing","version":1,"task_id":"T","run_id":"R","instance_id":"worker"})";
  lab_state::ChatMessage other_recipient = routing;
  other_recipient.id = "routing-elsewhere";
  other_recipient.text = R"({"kind":"resource_routing","version":1,"task_id":"T","run_id":"R","instance_id":"w2"})";
  lab_state::ChatMessage numeric_ids = routing;
  numeric_ids.id = "routing-numbers";
  numeric_ids.task_id = "5";
  numeric_ids.text = R"({"kind":"resource_routing","version":1,"task_id":5,"run_id":"R","instance_id":"worker"})";
  lab_state::ChatMessage malformed = routing;
  malformed.id = "routing-malformed";
  malformed.text = "{not json";
  lab_state::ChatMessage lab_text = message("lab-text", lab_state::MessageRole::lab);
  lab_text.run_id = "R";
  for (const lab_state::ChatMessage* m : {&worker_output, &worker_question, &worker_to_coordinator, &notice, &routing,
                               &other_recipient, &numeric_ids, &malformed, &lab_text}) {
    add_message(*m);
  }
  add_turn(turn("x", lab_state::MessageRole::executor, "T", "R"));
  coordinator_turn("c");

  const std::vector<std::string> shown = {"worker-question", "worker-to-coordinator", "routing", "lab-text"};
  EXPECT_EQ(message_ids(read(latest())), shown);
  EXPECT_EQ(message_ids(read(after(0))), shown);
  EXPECT_EQ(turn_ids(read(latest())), std::vector<std::string>{"c"});
}

TEST_F(FeedPagesTest, RunFeedShowsItsRunAndTheTasksUnboundMessages) {
  lab_state::ChatMessage task_wide = message("task-wide", lab_state::MessageRole::coordinator);
  task_wide.task_id = "T";
  lab_state::ChatMessage in_run = message("in-run", lab_state::MessageRole::executor);
  in_run.task_id = "T";
  in_run.run_id = "R1";
  in_run.turn_id = "x1";
  lab_state::ChatMessage other_run = in_run;
  other_run.id = "other-run";
  other_run.run_id = "R2";
  lab_state::ChatMessage other_task = message("other-task", lab_state::MessageRole::user);
  other_task.task_id = "U";
  for (const lab_state::ChatMessage* m : {&task_wide, &in_run, &other_run, &other_task}) add_message(*m);
  const lab_state::ChatTurn x1 = turn("x1", lab_state::MessageRole::executor, "T", "R1");
  const lab_state::ChatTurn x2 = turn("x2", lab_state::MessageRole::executor, "T", "R2");
  add_turn(x1);
  add_turn(x2);
  add_activity("a1", x1);
  add_activity("a2", x2);
  coordinator_turn("c");
  // A damaged run notice: it would fail the conversation feed, but a run
  // feed never reads run notices.
  lab_state::ChatMessage bad_notice = run_status("bad-notice", "T", "", "worker");
  add_message(bad_notice);

  for (const FeedQuery& query : {latest(100, FeedScope{"T", "R1"}), after(0, 100, FeedScope{"T", "R1"})}) {
    const FeedPage page = read(query);
    EXPECT_EQ(message_ids(page), (std::vector<std::string>{"task-wide", "in-run"}));
    EXPECT_EQ(turn_ids(page), std::vector<std::string>{"x1"});
    ASSERT_EQ(page.activities.size(), 1u);
    EXPECT_EQ(page.activities[0].id, "a1");
    EXPECT_TRUE(page.runs.empty());
  }
  const FeedPage second_run = read(latest(100, FeedScope{"T", "R2"}));
  EXPECT_EQ(message_ids(second_run), (std::vector<std::string>{"task-wide", "other-run"}));
}

TEST_F(FeedPagesTest, RunSummariesOfTheRunsAPageTouches) {
  lab_state::ChatTurn x1 = turn("x1", lab_state::MessageRole::executor, "T", "R1");
  x1.state = lab_state::ChatTurnState::completed;
  x1.last_activity_at_ms = 900;
  add_turn(x1, false, 500, 950);
  lab_state::ChatTurn x2 = x1;
  x2.id = "x2";
  x2.instance_id = "worker-2";
  x2.state = lab_state::ChatTurnState::running;
  x2.last_activity_at_ms = 1000;
  add_turn(x2, true, 2000);
  const lab_state::ActivityRecord latest_activity = add_activity("a1", x2, lab_state::ActivityStatus::started);
  // A run with only an activity.
  const lab_state::ChatTurn y = turn("y", lab_state::MessageRole::executor, "T", "R0");
  ASSERT_TRUE(s().connection.execute("INSERT INTO turns(id,session,active,record,rev,ord,role) "
                                     "VALUES('y','s',1,?1,0,0,'other')",
                                     json::to_text(y)));
  add_activity("b1", y);
  // Notices about a run without rows, and about one that has rows.
  add_message(run_status("notice-1", "T", "R9", "worker-9"));
  add_message(run_status("notice-2", "T", "R1", "ignored"));

  const FeedPage page = read(after(0));
  ASSERT_EQ(page.runs.size(), 3u);
  EXPECT_EQ(page.runs[0].run_id, "R0");  // (task, run) byte order
  EXPECT_EQ(page.runs[0].instance_id, "worker");
  EXPECT_FALSE(page.runs[0].state);
  ASSERT_TRUE(page.runs[0].latest_activity);
  EXPECT_EQ(page.runs[0].latest_activity->id, "b1");

  const RunSummary& r1 = page.runs[1];
  EXPECT_EQ(r1.run_id, "R1");
  EXPECT_EQ(r1.instance_id, "worker-2");
  EXPECT_EQ(r1.state, lab_state::ChatTurnState::running);
  EXPECT_EQ(r1.started_ms, 2000);
  EXPECT_EQ(r1.last_activity_ms, 2000);  // the later of the start and the record's time
  EXPECT_EQ(r1.latest_activity, latest_activity);

  const RunSummary& r9 = page.runs[2];
  EXPECT_EQ(r9, (RunSummary{"T", "R9", "worker-9", {}, {}, {}, {}}));
  EXPECT_TRUE(page.messages.empty());  // run notices are not shown

  // A history page summarises the runs with rows in its window only.
  const FeedPage history = read(latest());
  ASSERT_EQ(history.runs.size(), 2u);
  EXPECT_EQ(history.runs[0].run_id, "R0");
  EXPECT_EQ(history.runs[1].run_id, "R1");
}

TEST_F(FeedPagesTest, TurnItemsCarryTheirLaterActivityTime) {
  lab_state::ChatTurn only_record = turn("only-record", lab_state::MessageRole::coordinator);
  only_record.last_activity_at_ms = 70;
  add_turn(only_record);
  lab_state::ChatTurn started_later = turn("started-later", lab_state::MessageRole::coordinator);
  started_later.last_activity_at_ms = 70;
  add_turn(started_later, false, 80, 90);
  lab_state::ChatTurn active_later = turn("active-later", lab_state::MessageRole::coordinator);
  active_later.last_activity_at_ms = 100;
  add_turn(active_later, false, 80);
  add_turn(turn("neither", lab_state::MessageRole::coordinator));
  const FeedPage page = read(latest());
  ASSERT_EQ(page.turns.size(), 4u);
  EXPECT_EQ(page.turns[0].last_activity_ms, 70);
  EXPECT_EQ(page.turns[1].last_activity_ms, 80);
  EXPECT_EQ(page.turns[1].ended_ms, 90);
  EXPECT_EQ(page.turns[2].last_activity_ms, 100);
  EXPECT_EQ(page.turns[3].last_activity_ms, std::nullopt);
}

TEST_F(FeedPagesTest, DamagedRowsFailThePage) {
  const struct {
    const char* name;
    std::function<void(FeedPagesTest&)> write;
  } rows[] = {
      {"message record", [](FeedPagesTest& t) { t.add_message_text("m", "{\"id\":5}", std::nullopt, std::nullopt); }},
      {"message record that is not JSON",
       [](FeedPagesTest& t) { t.add_message_text("m", "{\"author\":", std::string("T"), std::nullopt); }},
      {"turn record",
       [](FeedPagesTest& t) { t.add_turn_text("t", "[]", "s", "coordinator", std::nullopt, std::nullopt); }},
      {"turn record that is not JSON",
       [](FeedPagesTest& t) { t.add_turn_text("t", "{\"messages\":[", "s", "coordinator", std::nullopt, std::nullopt); }},
      {"empty run id of a run notice",
       [](FeedPagesTest& t) { t.add_message(t.run_status("n", "T", "", "worker")); }},
      {"numeric instance id of a run notice",
       [](FeedPagesTest& t) {
         t.add_message_text(
             "n", R"({"author":"lab","kind":"status","task_id":"T","run_id":"R","instance_id":7,"source_outbox":1})",
             "T", std::nullopt);
       }},
  };
  int file = 0;
  for (const auto& row : rows) {
    open("damaged-" + std::to_string(++file) + ".sqlite");
    row.write(*this);
    EXPECT_EQ(error(after(0)), Kind::CorruptStore) << row.name;
    if (std::string_view(row.name).find("run notice") == std::string_view::npos) {
      EXPECT_EQ(error(latest()), Kind::CorruptStore) << row.name;
    }
    if (std::string_view(row.name) == "message record that is not JSON") {
      EXPECT_EQ(error(latest(100, FeedScope{"T", "R"})), Kind::CorruptStore);
    }
  }
}

}  // namespace
}  // namespace korvelin::collab::testing
