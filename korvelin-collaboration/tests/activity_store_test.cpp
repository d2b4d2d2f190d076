// Activity rows, their details and the feed counters, on a real conversation
// database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/activity_store.hpp"
#include "korvelin-collaboration/chat_records.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace activity_store = korvelin::collab::activity_store;
using namespace korvelin::collab;
using Kind = korvelin::vocab::CollaborationErrorKind;
using activity_store::ActivityDetail;

class ActivityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    add_turn("live", 1);
    add_turn("ended", 0);
    add_turn("other", 1);
  }
  void add_turn(const std::string& id, int active) {
    ChatTurn turn;
    turn.id = id;
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record) VALUES(?1,'s',?2,?3)", id,
                                           static_cast<std::int64_t>(active), korvelin::json::to_text(turn)));
  }
  ActivityRecord activity(const std::string& id, const std::string& turn, ActivityKind kind, ActivityStatus status) {
    ActivityRecord record;
    record.id = id;
    record.turn_id = turn;
    record.instance_id = "inst";
    record.role = MessageRole::executor;
    record.task_id = "T";
    record.run_id = "R";
    record.kind = kind;
    record.status = status;
    return record;
  }
  std::int64_t counter(const char* name) {
    return *store_->connection.query_one<std::int64_t>("SELECT value FROM feed_counters WHERE name=?1",
                                                      std::string(name));
  }
  std::string column_status(const std::string& id) {
    return *store_->connection.query_one<std::string>("SELECT status FROM activities WHERE id=?1", id);
  }

  korvelin::support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
};

TEST_F(ActivityStoreTest, PositionKeptRevisionRenewed) {
  auto record = activity("a1", "live", ActivityKind::command, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false).value());
  EXPECT_EQ(record.order, 1u);
  EXPECT_EQ(record.rev, 1u);
  ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false).value());
  EXPECT_EQ(record.order, 1u);
  EXPECT_EQ(record.rev, 2u);
  EXPECT_EQ(activity_store::read_activity(*store_, "a1").value(), record);
  EXPECT_EQ(counter("order"), 1);

  auto moved = activity("a1", "other", ActivityKind::command, ActivityStatus::started);
  EXPECT_EQ(activity_store::write_activity(*store_, moved, std::nullopt, false).error(), Kind::IdempotencyConflict);
  auto orphan = activity("a2", "missing", ActivityKind::command, ActivityStatus::started);
  EXPECT_EQ(activity_store::write_activity(*store_, orphan, std::nullopt, false).error(), Kind::NotFound);
  EXPECT_EQ(counter("rev"), 2);
}

TEST_F(ActivityStoreTest, StatusRulesOfEndedTurnsAndUnresolvedRows) {
  struct Case {
    const char* name;
    std::string turn;
    ActivityKind kind;
    ActivityStatus written;
    ActivityStatus stored;
  };
  const Case cases[]{
      {"ended turn, command", "ended", ActivityKind::command, ActivityStatus::started, ActivityStatus::unresolved},
      {"ended turn, plan", "ended", ActivityKind::plan, ActivityStatus::started, ActivityStatus::completed},
      {"ended turn, reasoning", "ended", ActivityKind::reasoning, ActivityStatus::pending, ActivityStatus::completed},
      {"ended turn, failed stays", "ended", ActivityKind::command, ActivityStatus::failed, ActivityStatus::failed},
      {"live turn", "live", ActivityKind::command, ActivityStatus::started, ActivityStatus::started},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto record = activity("s" + std::to_string(n++), c.turn, c.kind, c.written);
    ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false).has_value()) << c.name;
    EXPECT_EQ(record.status, c.stored) << c.name;
    EXPECT_EQ(column_status(record.id), activity_status_words[static_cast<int>(c.stored)]) << c.name;
  }
  // Once unresolved, a live write of "started" stays unresolved; "failed" ends it.
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET status='unresolved' WHERE id='s4'"));
  auto record = activity("s4", "live", ActivityKind::command, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false).has_value());
  EXPECT_EQ(record.status, ActivityStatus::unresolved);
  record.status = ActivityStatus::failed;
  ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false).has_value());
  EXPECT_EQ(column_status("s4"), "failed");
}

TEST_F(ActivityStoreTest, TerminalRowsAreFrozenExceptLiveReasoningRewrites) {
  auto done = activity("c", "live", ActivityKind::command, ActivityStatus::completed);
  ASSERT_TRUE(activity_store::write_activity(*store_, done, std::nullopt, false).value());
  auto again = activity("c", "live", ActivityKind::command, ActivityStatus::started);
  again.summary = "changed";
  EXPECT_FALSE(activity_store::write_activity(*store_, again, std::nullopt, false).value());
  EXPECT_EQ(again, done);  // handed back the stored record
  EXPECT_EQ(counter("rev"), 1);

  auto reasoning = activity("r", "live", ActivityKind::reasoning, ActivityStatus::completed);
  ASSERT_TRUE(activity_store::write_activity(*store_, reasoning, std::nullopt, false).value());
  auto rewrite = reasoning;
  rewrite.summary = "more";
  EXPECT_FALSE(activity_store::write_activity(*store_, rewrite, std::nullopt, false).value());
  rewrite.summary = "more";
  EXPECT_TRUE(activity_store::write_activity(*store_, rewrite, std::nullopt, true).value());
  EXPECT_EQ(activity_store::read_activity(*store_, "r").value().summary, "more");

  auto ended = activity("r2", "ended", ActivityKind::reasoning, ActivityStatus::completed);
  ASSERT_TRUE(activity_store::write_activity(*store_, ended, std::nullopt, false).value());
  EXPECT_FALSE(activity_store::write_activity(*store_, ended, std::nullopt, true).value());
}

TEST_F(ActivityStoreTest, DetailsShareTheTurnsDiffBudget) {
  const std::string big(700'000, 'd');
  auto first = activity("d1", "live", ActivityKind::file_change, ActivityStatus::completed);
  ASSERT_TRUE(activity_store::write_activity(*store_, first,
                                             std::vector<ActivityDetail>{{"x", big, "a.txt", ActivityDetailKind::diff}},
                                             false));
  // The cut falls inside a two-byte character and moves back before it.
  const std::string second_text = std::string(348'575, 'd') + "\xC3\xA9" + std::string(1000, 'd');
  auto second = activity("d2", "live", ActivityKind::file_change, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(
      *store_, second, std::vector<ActivityDetail>{{"y", second_text, std::nullopt, ActivityDetailKind::diff}}, false));
  ASSERT_EQ(second.details.size(), 1u);
  EXPECT_EQ(second.details[0].bytes, 348'575u);
  EXPECT_TRUE(second.details[0].truncated);
  auto stored = activity_store::read_activity_detail(*store_, "d2", "y").value();
  EXPECT_EQ(stored.text.size(), 348'575u);
  EXPECT_TRUE(stored.truncated);

  // Rewriting the first with its own diff does not count its old rows.
  ASSERT_TRUE(activity_store::write_activity(*store_, second, std::vector<ActivityDetail>{}, false));
  EXPECT_TRUE(second.details.empty());
  EXPECT_EQ(activity_store::read_activity_detail(*store_, "d2", "y").error(), Kind::NotFound);
  auto other_turn = activity("d3", "other", ActivityKind::file_change, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(
      *store_, other_turn, std::vector<ActivityDetail>{{"z", big, std::nullopt, ActivityDetailKind::diff}}, false));
  EXPECT_FALSE(other_turn.details[0].truncated);

  auto reasoning = activity("rs", "live", ActivityKind::reasoning, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(
      *store_, reasoning,
      std::vector<ActivityDetail>{{"t", std::string(40'000, 'r'), std::nullopt, ActivityDetailKind::reasoning}},
      false));
  EXPECT_EQ(reasoning.details[0].bytes, 32'768u);
  EXPECT_TRUE(reasoning.details[0].truncated);
}

TEST_F(ActivityStoreTest, RefusedWritesMoveNoCounter) {
  auto bad_detail = activity("b", "live", ActivityKind::command, ActivityStatus::started);
  EXPECT_EQ(activity_store::write_activity(
                *store_, bad_detail,
                std::vector<ActivityDetail>{{std::string(513, 'i'), "t", std::nullopt, ActivityDetailKind::diff}},
                false)
                .error(),
            Kind::InvalidInput);
  auto huge = activity("h", "live", ActivityKind::command, ActivityStatus::started);
  huge.summary = std::string(activity_store::kMaxActivityRecordBytes, 's');
  EXPECT_EQ(activity_store::write_activity(*store_, huge, std::nullopt, false).error(), Kind::InvalidInput);
  auto twice = activity("w", "live", ActivityKind::command, ActivityStatus::started);
  EXPECT_EQ(activity_store::write_activity(*store_, twice,
                                           std::vector<ActivityDetail>{{"s", "a", std::nullopt, ActivityDetailKind::diff},
                                                                       {"s", "b", std::nullopt, ActivityDetailKind::diff}},
                                           false)
                .error(),
            Kind::Storage);
  auto bad_id = activity("", "live", ActivityKind::command, ActivityStatus::started);
  EXPECT_EQ(activity_store::write_activity(*store_, bad_id, std::nullopt, false).error(), Kind::InvalidInput);
  EXPECT_EQ(counter("rev"), 0);
  EXPECT_EQ(counter("order"), 0);
  EXPECT_EQ(*store_->connection.query_one<std::int64_t>("SELECT count(*) FROM activities"), 0);
}

TEST_F(ActivityStoreTest, AttachApprovalOnlyToFinishedActivities) {
  EXPECT_TRUE(activity_store::attach_approval(*store_, "none", "ap").has_value());
  auto running = activity("run", "live", ActivityKind::command, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(*store_, running, std::nullopt, false));
  ASSERT_TRUE(activity_store::attach_approval(*store_, "run", "ap"));
  EXPECT_FALSE(activity_store::read_activity(*store_, "run").value().approval_id.has_value());
  auto done = activity("done", "live", ActivityKind::command, ActivityStatus::completed);
  ASSERT_TRUE(activity_store::write_activity(*store_, done, std::nullopt, false));
  ASSERT_TRUE(activity_store::attach_approval(*store_, "done", "ap"));
  auto read = activity_store::read_activity(*store_, "done").value();
  EXPECT_EQ(read.approval_id, "ap");
  EXPECT_EQ(read.rev, 3u);
  EXPECT_EQ(read.status, ActivityStatus::completed);
  EXPECT_EQ(*store_->connection.query_one<std::string>("SELECT approval_id FROM activities WHERE id='done'"), "ap");
}

TEST_F(ActivityStoreTest, ApprovalStatusRules) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<bool> decision;
    bool live;
    ActivityStatus before;
    ActivityStatus after;
    bool ended;
  };
  const Case cases[]{
      // An approved, resolved approval is not a refusal: the activity goes
      // back to its own progress.
      {"resolved and approved", R"({"resolved":true})", true, true, ActivityStatus::awaiting_approval,
       ActivityStatus::pending, false},
      {"resolved and denied", R"({"resolved":true})", false, true, ActivityStatus::started, ActivityStatus::declined,
       true},
      {"resolved and undecided", R"({"resolved":true})", std::nullopt, true, ActivityStatus::awaiting_approval,
       ActivityStatus::pending, false},
      {"denied, delivery not written", R"({"response_delivery":"queued"})", false, true, ActivityStatus::started,
       ActivityStatus::pending, false},
      {"resolved as text counts as unresolved", R"({"resolved":"true"})", true, true, ActivityStatus::pending,
       ActivityStatus::pending, false},
      {"denied and written", R"({"response_delivery":"written"})", false, true, ActivityStatus::started,
       ActivityStatus::declined, true},
      {"turn not live", "{}", true, false, ActivityStatus::started, ActivityStatus::unresolved, false},
      {"invalidated", R"({"invalidated":true})", true, true, ActivityStatus::started, ActivityStatus::unresolved, false},
      {"invalidated false on unresolved", R"({"invalidated":false})", true, true, ActivityStatus::unresolved,
       ActivityStatus::unresolved, false},
      {"undecided", "{}", std::nullopt, true, ActivityStatus::started, ActivityStatus::awaiting_approval, false},
      {"not queued", R"({"response_delivery":"not_queued"})", true, true, ActivityStatus::pending,
       ActivityStatus::awaiting_approval, false},
      {"decided, no start", "{}", true, true, ActivityStatus::awaiting_approval, ActivityStatus::pending, false},
      {"terminal stays", R"({"resolved":true})", true, true, ActivityStatus::failed, ActivityStatus::failed, false},
  };
  for (const Case& c : cases) {
    auto record = activity("x", "live", ActivityKind::command, c.before);
    korvelin::application::Approval approval;
    approval.payload = *korvelin::json::parse_value(c.payload);
    approval.decision = c.decision;
    activity_store::apply_approval_status(record, approval, c.live, 77);
    EXPECT_EQ(record.status, c.after) << c.name;
    EXPECT_EQ(record.ended_at_ms.has_value(), c.ended) << c.name;
  }
}

// The write looks the approval up in the conversation document; an id the
// document does not know changes nothing.
TEST_F(ActivityStoreTest, WriteAppliesTheDocumentsApproval) {
  auto state = LabState::initial("proj");
  korvelin::application::Approval approval;
  approval.id = "ap";
  approval.instance_id = "inst";
  approval.kind = "mcp_call";
  state.approvals.emplace("ap", approval);
  ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1", state.to_json()));
  auto waiting = activity("w", "live", ActivityKind::mcp, ActivityStatus::started);
  waiting.approval_id = "ap";
  ASSERT_TRUE(activity_store::write_activity(*store_, waiting, std::nullopt, false).value());
  EXPECT_EQ(column_status("w"), "awaiting_approval");
  EXPECT_EQ(*store_->connection.query_one<std::string>("SELECT approval_id FROM activities WHERE id='w'"), "ap");
  auto unknown = activity("u", "live", ActivityKind::mcp, ActivityStatus::started);
  unknown.approval_id = "elsewhere";
  ASSERT_TRUE(activity_store::write_activity(*store_, unknown, std::nullopt, false).value());
  EXPECT_EQ(column_status("u"), "started");
}

TEST_F(ActivityStoreTest, RunReadsAndLimits) {
  for (int i = 0; i < 3; ++i) {
    auto record = activity("act-plan:" + std::to_string(i), i == 2 ? "other" : "live",
                           i == 1 ? ActivityKind::lab_tool : ActivityKind::plan, ActivityStatus::started);
    ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false));
  }
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::nullopt, 1, 51).value().size(), 2u);
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::string("live"), 0, 1).value().size(), 1u);
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::nullopt, UINT64_MAX, 5).value().size(), 0u);
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 52).error(), Kind::InvalidInput);
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 0).error(), Kind::InvalidInput);
  EXPECT_EQ(activity_store::run_lab_tool_activities(*store_, "T", "R").value().size(), 1u);
  EXPECT_EQ(activity_store::open_reasoning_and_plan_activities(*store_, "live").value().size(), 2u);
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='act-plan:0'"));
  EXPECT_EQ(activity_store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 51).error(), Kind::CorruptStore);
}

// An approval's open activities follow it; final ones and other approvals'
// are left alone, and an unchanged status takes no revision.
TEST_F(ActivityStoreTest, RefreshFollowsTheApproval) {
  auto linked = [&](const std::string& id, const std::string& turn, ActivityStatus status, const char* approval) {
    auto record = activity(id, turn, ActivityKind::command, status);
    record.started_at_ms = 10;
    record.approval_id = approval;
    ASSERT_TRUE(activity_store::write_activity(*store_, record, std::nullopt, false));
  };
  linked("a-live", "live", ActivityStatus::started, "ap");
  linked("a-gone", "other", ActivityStatus::started, "ap");
  linked("a-done", "live", ActivityStatus::completed, "ap");
  linked("a-else", "live", ActivityStatus::started, "another");
  ASSERT_TRUE(store_->connection.execute("UPDATE turns SET active=0 WHERE id='other'"));
  auto rev_of = [&](const char* id) { return activity_store::read_activity(*store_, id).value().rev; };
  const auto done_rev = rev_of("a-done");
  const auto else_rev = rev_of("a-else");

  korvelin::application::Approval approval;
  approval.id = "ap";
  approval.payload = korvelin::json::Value::object();
  korvelin::support::FakeClock clock(123);
  ASSERT_TRUE(activity_store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(column_status("a-live"), "awaiting_approval");
  EXPECT_EQ(column_status("a-gone"), "unresolved");
  EXPECT_EQ(rev_of("a-done"), done_rev);
  EXPECT_EQ(column_status("a-else"), "started");
  EXPECT_EQ(rev_of("a-else"), else_rev);
  EXPECT_EQ(rev_of("a-gone"), static_cast<std::uint64_t>(counter("rev")));
  // The record and the columns agree.
  EXPECT_EQ(activity_store::read_activity(*store_, "a-live").value().status, ActivityStatus::awaiting_approval);

  const auto rev = counter("rev");
  ASSERT_TRUE(activity_store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(counter("rev"), rev);

  approval.decision = true;
  ASSERT_TRUE(activity_store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(column_status("a-live"), "started");
  EXPECT_EQ(column_status("a-gone"), "unresolved");
  EXPECT_EQ(counter("rev"), rev + 1);

  approval.decision = false;
  approval.payload["response_delivery"] = "written";
  ASSERT_TRUE(activity_store::refresh_approval_activities(*store_, approval, clock));
  const auto declined = activity_store::read_activity(*store_, "a-live").value();
  EXPECT_EQ(declined.status, ActivityStatus::declined);
  EXPECT_EQ(declined.ended_at_ms, 123u);
  // A denial that reached the agent ends even the unresolved activity of
  // an ended turn.
  EXPECT_EQ(column_status("a-gone"), "declined");

  linked("a-bad", "live", ActivityStatus::started, "ap");
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='a-bad'"));
  EXPECT_EQ(activity_store::refresh_approval_activities(*store_, approval, clock).error(), Kind::CorruptStore);
}

// An ended turn's open activities close: streams complete with an end time,
// tool-like activities become unresolved with their output kept.
TEST_F(ActivityStoreTest, ClosingATurnsOpenActivities) {
  auto command = activity("cmd", "live", ActivityKind::command, ActivityStatus::started);
  command.output = ActivityOutput{"head", "", 4, 0, 0, false};
  ASSERT_TRUE(activity_store::write_activity(*store_, command, std::nullopt, false));
  auto reasoning = activity("rsn", "live", ActivityKind::reasoning, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(*store_, reasoning, std::nullopt, false));
  auto plan = activity("pln", "live", ActivityKind::plan, ActivityStatus::pending);
  ASSERT_TRUE(activity_store::write_activity(*store_, plan, std::nullopt, false));
  auto failed = activity("fail", "live", ActivityKind::command, ActivityStatus::failed);
  ASSERT_TRUE(activity_store::write_activity(*store_, failed, std::nullopt, false));
  auto elsewhere = activity("else", "other", ActivityKind::command, ActivityStatus::started);
  ASSERT_TRUE(activity_store::write_activity(*store_, elsewhere, std::nullopt, false));

  korvelin::support::FakeClock clock(456);
  ASSERT_TRUE(activity_store::close_open_activities(*store_, "live", clock));
  const auto closed_command = activity_store::read_activity(*store_, "cmd").value();
  EXPECT_EQ(closed_command.status, ActivityStatus::unresolved);
  EXPECT_EQ(closed_command.output, command.output);
  EXPECT_FALSE(closed_command.ended_at_ms.has_value());
  for (const char* id : {"rsn", "pln"}) {
    const auto closed = activity_store::read_activity(*store_, id).value();
    EXPECT_EQ(closed.status, ActivityStatus::completed) << id;
    EXPECT_EQ(closed.ended_at_ms, 456u) << id;
  }
  EXPECT_EQ(column_status("pln"), "completed");
  EXPECT_EQ(activity_store::read_activity(*store_, "pln").value().rev, static_cast<std::uint64_t>(counter("rev")));
  EXPECT_EQ(activity_store::read_activity(*store_, "fail").value(), failed);
  EXPECT_EQ(activity_store::read_activity(*store_, "else").value(), elsewhere);

  // Closed rows are no longer open: a second close writes nothing.
  const auto rev = counter("rev");
  ASSERT_TRUE(activity_store::close_open_activities(*store_, "live", clock));
  EXPECT_EQ(counter("rev"), rev);

  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='else'"));
  EXPECT_EQ(activity_store::close_open_activities(*store_, "other", clock).error(), Kind::CorruptStore);
}

}  // namespace
