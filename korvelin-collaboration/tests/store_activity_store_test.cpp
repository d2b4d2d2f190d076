// Activity rows, their details and the feed counters, on a real conversation
// database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

namespace store = korvelin::collab::store;
using namespace korvelin::collab;
using Kind = korvelin::vocab::CollaborationErrorKind;
using store::ActivityDetail;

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
    lab_state::ChatTurn turn;
    turn.id = id;
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turns(id,session,active,record) VALUES(?1,'s',?2,?3)", id,
                                           static_cast<std::int64_t>(active), korvelin::json::to_text(turn)));
  }
  lab_state::ActivityRecord activity(const std::string& id, const std::string& turn, lab_state::ActivityKind kind, lab_state::ActivityStatus status) {
    lab_state::ActivityRecord record;
    record.id = id;
    record.turn_id = turn;
    record.instance_id = "inst";
    record.role = lab_state::MessageRole::executor;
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
  auto record = activity("a1", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false).value());
  EXPECT_EQ(record.order, 1u);
  EXPECT_EQ(record.rev, 1u);
  ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false).value());
  EXPECT_EQ(record.order, 1u);
  EXPECT_EQ(record.rev, 2u);
  EXPECT_EQ(store::read_activity(*store_, "a1").value(), record);
  EXPECT_EQ(counter("order"), 1);

  auto moved = activity("a1", "other", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  EXPECT_EQ(store::write_activity(*store_, moved, std::nullopt, false).error(), Kind::IdempotencyConflict);
  auto orphan = activity("a2", "missing", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  EXPECT_EQ(store::write_activity(*store_, orphan, std::nullopt, false).error(), Kind::NotFound);
  EXPECT_EQ(counter("rev"), 2);
}

TEST_F(ActivityStoreTest, StatusRulesOfEndedTurnsAndUnresolvedRows) {
  struct Case {
    const char* name;
    std::string turn;
    lab_state::ActivityKind kind;
    lab_state::ActivityStatus written;
    lab_state::ActivityStatus stored;
  };
  const Case cases[]{
      {"ended turn, command", "ended", lab_state::ActivityKind::command, lab_state::ActivityStatus::started, lab_state::ActivityStatus::unresolved},
      {"ended turn, plan", "ended", lab_state::ActivityKind::plan, lab_state::ActivityStatus::started, lab_state::ActivityStatus::completed},
      {"ended turn, reasoning", "ended", lab_state::ActivityKind::reasoning, lab_state::ActivityStatus::pending, lab_state::ActivityStatus::completed},
      {"ended turn, failed stays", "ended", lab_state::ActivityKind::command, lab_state::ActivityStatus::failed, lab_state::ActivityStatus::failed},
      {"live turn", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started, lab_state::ActivityStatus::started},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto record = activity("s" + std::to_string(n++), c.turn, c.kind, c.written);
    ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false).has_value()) << c.name;
    EXPECT_EQ(record.status, c.stored) << c.name;
    EXPECT_EQ(column_status(record.id), lab_state::activity_status_words[static_cast<int>(c.stored)]) << c.name;
  }
  // Once unresolved, a live write of "started" stays unresolved; "failed" ends it.
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET status='unresolved' WHERE id='s4'"));
  auto record = activity("s4", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false).has_value());
  EXPECT_EQ(record.status, lab_state::ActivityStatus::unresolved);
  record.status = lab_state::ActivityStatus::failed;
  ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false).has_value());
  EXPECT_EQ(column_status("s4"), "failed");
}

TEST_F(ActivityStoreTest, TerminalRowsAreFrozenExceptLiveReasoningRewrites) {
  auto done = activity("c", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::completed);
  ASSERT_TRUE(store::write_activity(*store_, done, std::nullopt, false).value());
  auto again = activity("c", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  again.summary = "changed";
  EXPECT_FALSE(store::write_activity(*store_, again, std::nullopt, false).value());
  EXPECT_EQ(again, done);  // handed back the stored record
  EXPECT_EQ(counter("rev"), 1);

  auto reasoning = activity("r", "live", lab_state::ActivityKind::reasoning, lab_state::ActivityStatus::completed);
  ASSERT_TRUE(store::write_activity(*store_, reasoning, std::nullopt, false).value());
  auto rewrite = reasoning;
  rewrite.summary = "more";
  EXPECT_FALSE(store::write_activity(*store_, rewrite, std::nullopt, false).value());
  rewrite.summary = "more";
  EXPECT_TRUE(store::write_activity(*store_, rewrite, std::nullopt, true).value());
  EXPECT_EQ(store::read_activity(*store_, "r").value().summary, "more");

  auto ended = activity("r2", "ended", lab_state::ActivityKind::reasoning, lab_state::ActivityStatus::completed);
  ASSERT_TRUE(store::write_activity(*store_, ended, std::nullopt, false).value());
  EXPECT_FALSE(store::write_activity(*store_, ended, std::nullopt, true).value());
}

TEST_F(ActivityStoreTest, DetailsShareTheTurnsDiffBudget) {
  const std::string big(700'000, 'd');
  auto first = activity("d1", "live", lab_state::ActivityKind::file_change, lab_state::ActivityStatus::completed);
  ASSERT_TRUE(store::write_activity(*store_, first,
                                             std::vector<ActivityDetail>{{"x", big, "a.txt", lab_state::ActivityDetailKind::diff}},
                                             false));
  // The cut falls inside a two-byte character and moves back before it.
  const std::string second_text = std::string(348'575, 'd') + "\xC3\xA9" + std::string(1000, 'd');
  auto second = activity("d2", "live", lab_state::ActivityKind::file_change, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(
      *store_, second, std::vector<ActivityDetail>{{"y", second_text, std::nullopt, lab_state::ActivityDetailKind::diff}}, false));
  ASSERT_EQ(second.details.size(), 1u);
  EXPECT_EQ(second.details[0].bytes, 348'575u);
  EXPECT_TRUE(second.details[0].truncated);
  auto stored = store::read_activity_detail(*store_, "d2", "y").value();
  EXPECT_EQ(stored.text.size(), 348'575u);
  EXPECT_TRUE(stored.truncated);

  // Rewriting the first with its own diff does not count its old rows.
  ASSERT_TRUE(store::write_activity(*store_, second, std::vector<ActivityDetail>{}, false));
  EXPECT_TRUE(second.details.empty());
  EXPECT_EQ(store::read_activity_detail(*store_, "d2", "y").error(), Kind::NotFound);
  auto other_turn = activity("d3", "other", lab_state::ActivityKind::file_change, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(
      *store_, other_turn, std::vector<ActivityDetail>{{"z", big, std::nullopt, lab_state::ActivityDetailKind::diff}}, false));
  EXPECT_FALSE(other_turn.details[0].truncated);

  auto reasoning = activity("rs", "live", lab_state::ActivityKind::reasoning, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(
      *store_, reasoning,
      std::vector<ActivityDetail>{{"t", std::string(40'000, 'r'), std::nullopt, lab_state::ActivityDetailKind::reasoning}},
      false));
  EXPECT_EQ(reasoning.details[0].bytes, 32'768u);
  EXPECT_TRUE(reasoning.details[0].truncated);
}

TEST_F(ActivityStoreTest, RefusedWritesMoveNoCounter) {
  auto bad_detail = activity("b", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  EXPECT_EQ(store::write_activity(
                *store_, bad_detail,
                std::vector<ActivityDetail>{{std::string(513, 'i'), "t", std::nullopt, lab_state::ActivityDetailKind::diff}},
                false)
                .error(),
            Kind::InvalidInput);
  auto huge = activity("h", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  huge.summary = std::string(store::kMaxActivityRecordBytes, 's');
  EXPECT_EQ(store::write_activity(*store_, huge, std::nullopt, false).error(), Kind::InvalidInput);
  auto twice = activity("w", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  EXPECT_EQ(store::write_activity(*store_, twice,
                                           std::vector<ActivityDetail>{{"s", "a", std::nullopt, lab_state::ActivityDetailKind::diff},
                                                                       {"s", "b", std::nullopt, lab_state::ActivityDetailKind::diff}},
                                           false)
                .error(),
            Kind::Storage);
  auto bad_id = activity("", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  EXPECT_EQ(store::write_activity(*store_, bad_id, std::nullopt, false).error(), Kind::InvalidInput);
  EXPECT_EQ(counter("rev"), 0);
  EXPECT_EQ(counter("order"), 0);
  EXPECT_EQ(*store_->connection.query_one<std::int64_t>("SELECT count(*) FROM activities"), 0);
}

TEST_F(ActivityStoreTest, AttachApprovalOnlyToFinishedActivities) {
  EXPECT_TRUE(store::attach_approval(*store_, "none", "ap").has_value());
  auto running = activity("run", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(*store_, running, std::nullopt, false));
  ASSERT_TRUE(store::attach_approval(*store_, "run", "ap"));
  EXPECT_FALSE(store::read_activity(*store_, "run").value().approval_id.has_value());
  auto done = activity("done", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::completed);
  ASSERT_TRUE(store::write_activity(*store_, done, std::nullopt, false));
  ASSERT_TRUE(store::attach_approval(*store_, "done", "ap"));
  auto read = store::read_activity(*store_, "done").value();
  EXPECT_EQ(read.approval_id, "ap");
  EXPECT_EQ(read.rev, 3u);
  EXPECT_EQ(read.status, lab_state::ActivityStatus::completed);
  EXPECT_EQ(*store_->connection.query_one<std::string>("SELECT approval_id FROM activities WHERE id='done'"), "ap");
}

TEST_F(ActivityStoreTest, ApprovalStatusRules) {
  struct Case {
    const char* name;
    const char* payload;
    std::optional<bool> decision;
    bool live;
    lab_state::ActivityStatus before;
    lab_state::ActivityStatus after;
    bool ended;
  };
  const Case cases[]{
      // An approved, resolved approval is not a refusal: the activity goes
      // back to its own progress.
      {"resolved and approved", R"({"resolved":true})", true, true, lab_state::ActivityStatus::awaiting_approval,
       lab_state::ActivityStatus::pending, false},
      {"resolved and denied", R"({"resolved":true})", false, true, lab_state::ActivityStatus::started, lab_state::ActivityStatus::declined,
       true},
      {"resolved and undecided", R"({"resolved":true})", std::nullopt, true, lab_state::ActivityStatus::awaiting_approval,
       lab_state::ActivityStatus::pending, false},
      {"denied, delivery not written", R"({"response_delivery":"queued"})", false, true, lab_state::ActivityStatus::started,
       lab_state::ActivityStatus::pending, false},
      {"resolved as text counts as unresolved", R"({"resolved":"true"})", true, true, lab_state::ActivityStatus::pending,
       lab_state::ActivityStatus::pending, false},
      {"denied and written", R"({"response_delivery":"written"})", false, true, lab_state::ActivityStatus::started,
       lab_state::ActivityStatus::declined, true},
      {"turn not live", "{}", true, false, lab_state::ActivityStatus::started, lab_state::ActivityStatus::unresolved, false},
      {"invalidated", R"({"invalidated":true})", true, true, lab_state::ActivityStatus::started, lab_state::ActivityStatus::unresolved, false},
      {"invalidated false on unresolved", R"({"invalidated":false})", true, true, lab_state::ActivityStatus::unresolved,
       lab_state::ActivityStatus::unresolved, false},
      {"undecided", "{}", std::nullopt, true, lab_state::ActivityStatus::started, lab_state::ActivityStatus::awaiting_approval, false},
      {"not queued", R"({"response_delivery":"not_queued"})", true, true, lab_state::ActivityStatus::pending,
       lab_state::ActivityStatus::awaiting_approval, false},
      {"decided, no start", "{}", true, true, lab_state::ActivityStatus::awaiting_approval, lab_state::ActivityStatus::pending, false},
      {"terminal stays", R"({"resolved":true})", true, true, lab_state::ActivityStatus::failed, lab_state::ActivityStatus::failed, false},
  };
  for (const Case& c : cases) {
    auto record = activity("x", "live", lab_state::ActivityKind::command, c.before);
    korvelin::application::Approval approval;
    approval.payload = *korvelin::json::parse_value(c.payload);
    approval.decision = c.decision;
    store::apply_approval_status(record, approval, c.live, 77);
    EXPECT_EQ(record.status, c.after) << c.name;
    EXPECT_EQ(record.ended_at_ms.has_value(), c.ended) << c.name;
  }
}

// The write looks the approval up in the conversation document; an id the
// document does not know changes nothing.
TEST_F(ActivityStoreTest, WriteAppliesTheDocumentsApproval) {
  auto state = lab_state::LabState::initial("proj");
  korvelin::application::Approval approval;
  approval.id = "ap";
  approval.instance_id = "inst";
  approval.kind = "mcp_call";
  state.approvals.emplace("ap", approval);
  ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1", state.to_json()));
  auto waiting = activity("w", "live", lab_state::ActivityKind::mcp, lab_state::ActivityStatus::started);
  waiting.approval_id = "ap";
  ASSERT_TRUE(store::write_activity(*store_, waiting, std::nullopt, false).value());
  EXPECT_EQ(column_status("w"), "awaiting_approval");
  EXPECT_EQ(*store_->connection.query_one<std::string>("SELECT approval_id FROM activities WHERE id='w'"), "ap");
  auto unknown = activity("u", "live", lab_state::ActivityKind::mcp, lab_state::ActivityStatus::started);
  unknown.approval_id = "elsewhere";
  ASSERT_TRUE(store::write_activity(*store_, unknown, std::nullopt, false).value());
  EXPECT_EQ(column_status("u"), "started");
}

TEST_F(ActivityStoreTest, RunReadsAndLimits) {
  for (int i = 0; i < 3; ++i) {
    auto record = activity("act-plan:" + std::to_string(i), i == 2 ? "other" : "live",
                           i == 1 ? lab_state::ActivityKind::lab_tool : lab_state::ActivityKind::plan, lab_state::ActivityStatus::started);
    ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false));
  }
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::nullopt, 1, 51).value().size(), 2u);
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::string("live"), 0, 1).value().size(), 1u);
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::nullopt, UINT64_MAX, 5).value().size(), 0u);
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 52).error(), Kind::InvalidInput);
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 0).error(), Kind::InvalidInput);
  EXPECT_EQ(store::run_lab_tool_activities(*store_, "T", "R").value().size(), 1u);
  EXPECT_EQ(store::open_reasoning_and_plan_activities(*store_, "live").value().size(), 2u);
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='act-plan:0'"));
  EXPECT_EQ(store::run_activities_after(*store_, "T", "R", std::nullopt, 0, 51).error(), Kind::CorruptStore);
}

// An approval's open activities follow it; final ones and other approvals'
// are left alone, and an unchanged status takes no revision.
TEST_F(ActivityStoreTest, RefreshFollowsTheApproval) {
  auto linked = [&](const std::string& id, const std::string& turn, lab_state::ActivityStatus status, const char* approval) {
    auto record = activity(id, turn, lab_state::ActivityKind::command, status);
    record.started_at_ms = 10;
    record.approval_id = approval;
    ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false));
  };
  linked("a-live", "live", lab_state::ActivityStatus::started, "ap");
  linked("a-gone", "other", lab_state::ActivityStatus::started, "ap");
  linked("a-done", "live", lab_state::ActivityStatus::completed, "ap");
  linked("a-else", "live", lab_state::ActivityStatus::started, "another");
  ASSERT_TRUE(store_->connection.execute("UPDATE turns SET active=0 WHERE id='other'"));
  auto rev_of = [&](const char* id) { return store::read_activity(*store_, id).value().rev; };
  const auto done_rev = rev_of("a-done");
  const auto else_rev = rev_of("a-else");

  korvelin::application::Approval approval;
  approval.id = "ap";
  approval.payload = korvelin::json::Value::object();
  korvelin::support::FakeClock clock(123);
  ASSERT_TRUE(store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(column_status("a-live"), "awaiting_approval");
  EXPECT_EQ(column_status("a-gone"), "unresolved");
  EXPECT_EQ(rev_of("a-done"), done_rev);
  EXPECT_EQ(column_status("a-else"), "started");
  EXPECT_EQ(rev_of("a-else"), else_rev);
  EXPECT_EQ(rev_of("a-gone"), static_cast<std::uint64_t>(counter("rev")));
  // The record and the columns agree.
  EXPECT_EQ(store::read_activity(*store_, "a-live").value().status, lab_state::ActivityStatus::awaiting_approval);

  const auto rev = counter("rev");
  ASSERT_TRUE(store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(counter("rev"), rev);

  approval.decision = true;
  ASSERT_TRUE(store::refresh_approval_activities(*store_, approval, clock));
  EXPECT_EQ(column_status("a-live"), "started");
  EXPECT_EQ(column_status("a-gone"), "unresolved");
  EXPECT_EQ(counter("rev"), rev + 1);

  approval.decision = false;
  approval.payload["response_delivery"] = "written";
  ASSERT_TRUE(store::refresh_approval_activities(*store_, approval, clock));
  const auto declined = store::read_activity(*store_, "a-live").value();
  EXPECT_EQ(declined.status, lab_state::ActivityStatus::declined);
  EXPECT_EQ(declined.ended_at_ms, 123u);
  // A denial that reached the agent ends even the unresolved activity of
  // an ended turn.
  EXPECT_EQ(column_status("a-gone"), "declined");

  linked("a-bad", "live", lab_state::ActivityStatus::started, "ap");
  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='a-bad'"));
  EXPECT_EQ(store::refresh_approval_activities(*store_, approval, clock).error(), Kind::CorruptStore);
}

// An ended turn's open activities close: streams complete with an end time,
// tool-like activities become unresolved with their output kept.
TEST_F(ActivityStoreTest, ClosingATurnsOpenActivities) {
  auto command = activity("cmd", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  command.output = lab_state::ActivityOutput{"head", "", 4, 0, 0, false};
  ASSERT_TRUE(store::write_activity(*store_, command, std::nullopt, false));
  auto reasoning = activity("rsn", "live", lab_state::ActivityKind::reasoning, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(*store_, reasoning, std::nullopt, false));
  auto plan = activity("pln", "live", lab_state::ActivityKind::plan, lab_state::ActivityStatus::pending);
  ASSERT_TRUE(store::write_activity(*store_, plan, std::nullopt, false));
  auto failed = activity("fail", "live", lab_state::ActivityKind::command, lab_state::ActivityStatus::failed);
  ASSERT_TRUE(store::write_activity(*store_, failed, std::nullopt, false));
  auto elsewhere = activity("else", "other", lab_state::ActivityKind::command, lab_state::ActivityStatus::started);
  ASSERT_TRUE(store::write_activity(*store_, elsewhere, std::nullopt, false));

  korvelin::support::FakeClock clock(456);
  ASSERT_TRUE(store::close_open_activities(*store_, "live", clock));
  const auto closed_command = store::read_activity(*store_, "cmd").value();
  EXPECT_EQ(closed_command.status, lab_state::ActivityStatus::unresolved);
  EXPECT_EQ(closed_command.output, command.output);
  EXPECT_FALSE(closed_command.ended_at_ms.has_value());
  for (const char* id : {"rsn", "pln"}) {
    const auto closed = store::read_activity(*store_, id).value();
    EXPECT_EQ(closed.status, lab_state::ActivityStatus::completed) << id;
    EXPECT_EQ(closed.ended_at_ms, 456u) << id;
  }
  EXPECT_EQ(column_status("pln"), "completed");
  EXPECT_EQ(store::read_activity(*store_, "pln").value().rev, static_cast<std::uint64_t>(counter("rev")));
  EXPECT_EQ(store::read_activity(*store_, "fail").value(), failed);
  EXPECT_EQ(store::read_activity(*store_, "else").value(), elsewhere);

  // Closed rows are no longer open: a second close writes nothing.
  const auto rev = counter("rev");
  ASSERT_TRUE(store::close_open_activities(*store_, "live", clock));
  EXPECT_EQ(counter("rev"), rev);

  ASSERT_TRUE(store_->connection.execute("UPDATE activities SET record='{' WHERE id='else'"));
  EXPECT_EQ(store::close_open_activities(*store_, "other", clock).error(), Kind::CorruptStore);
}

}  // namespace
