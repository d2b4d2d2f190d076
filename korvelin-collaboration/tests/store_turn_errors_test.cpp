// Turn error categories, retry judgement, the failure message text, and a
// run's reported error on a real conversation database.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/tests/turn_evidence_fixture.hpp"
#include "korvelin-collaboration/store/turn_errors.hpp"

namespace korvelin::collab::testing {
namespace {

lab_state::TurnError error_of(std::string code, std::string category, std::string source = "native",
                   std::optional<std::string> message = std::nullopt, bool truncated = false) {
  return lab_state::TurnError{std::move(code), std::move(category), std::move(source), std::move(message), truncated};
}

TEST(TurnErrors, WhichErrorsAreRetried) {
  struct Case {
    std::string code;
    std::string category;
    bool transient;
  };
  const Case cases[]{
      {"acp_resume_transient_failure", "upstream_transient", true},
      {"acp_resume_transient_failure", "other", false},
      {"acp_resume_failed", "rate_limited", false},
      {"acp_load_unsupported", "rate_limited", false},
      {"acp_auth_required", "upstream_transient", false},
      {"codex_error_notification", "rate_limited", true},
      {"claude_api_error", "upstream_transient", true},
      {"claude_api_error", "quota_exceeded", false},
      {"claude_api_error", "Rate_limited", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::is_transient(error_of(c.code, c.category)), c.transient) << c.code << " " << c.category;
  }
  EXPECT_EQ(store::category_label("quota_exceeded"), "额度不足");
  EXPECT_EQ(store::category_label("other"), "其他");
  EXPECT_EQ(store::category_label("teapot"), "其他");
}

TEST(TurnErrors, FailureMessageTexts) {
  const std::string head = "执行者 codex-1 的本轮原生请求失败（错误码 ";
  const std::string tail = "\n按用户规则与已有授权处理失败原因，再决定继续或改派。";
  EXPECT_EQ(store::failure_message_text(error_of("x_failed", "teapot"), "codex-1", std::nullopt),
            head + "x_failed，分类 teapot / 其他）。\n原生未提供原因，只有错误码。" + tail);
  EXPECT_EQ(store::failure_message_text(error_of("acp_turn_without_output", "other"), "codex-1", std::nullopt),
            head +
                "acp_turn_without_output，分类 other / 其他）。\n原生返回了结束信号，但这一轮没有答复、推理或工具活动。"
                "Lab 已记录为失败，请核对该助手的连接和模型状态。" +
                tail);
  EXPECT_EQ(store::failure_message_text(error_of("e", "rate_limited", "stderr", "429 Too Many", true), "codex-1",
                                              "已暂停自动重试"),
            head + "e，分类 rate_limited / 请求过于频繁）。\n原生原因（来自进程错误输出，已脱敏、已截断）：\n429 Too Many"
                   "\n已暂停自动重试" +
                tail);
  EXPECT_EQ(store::failure_message_text(error_of("e", "other", "local", "x"), "codex-1", std::nullopt),
            head + "e，分类 other / 其他）。\n原生原因（来自原生终态，已脱敏）：\nx" + tail);
}

TEST_F(TurnEvidenceTest, RunHasReportedErrorNeedsBothErrorAndMessageOnTheLatestTurn) {
  const auto insert_run_turn = [&](const std::string& id, std::int64_t ord) {
    ASSERT_TRUE(store_->connection.execute(
        "INSERT INTO turns(id,session,active,record,ord,task,run) VALUES(?1,'s1',1,?2,?3,'T','R')", id,
        json::to_text(turn_of(id, "s1")), ord));
  };
  const auto insert_error = [&](const std::string& turn) {
    ASSERT_TRUE(store_->connection.execute("INSERT INTO turn_errors(turn,record) VALUES(?1,'{}')", turn));
  };
  const auto insert_message = [&](const std::string& turn) {
    ASSERT_TRUE(store_->connection.execute(
        "INSERT INTO messages(id,delivery,record) VALUES('turn-error-'||?1,'processed','{}')", turn));
  };
  EXPECT_EQ(store::run_has_reported_error(*store_, "T", "R").value(), false);
  insert_run_turn("t1", 1);
  insert_error("t1");
  EXPECT_EQ(store::run_has_reported_error(*store_, "T", "R").value(), false);
  insert_message("t1");
  EXPECT_EQ(store::run_has_reported_error(*store_, "T", "R").value(), true);
  insert_run_turn("t2", 2);
  EXPECT_EQ(store::run_has_reported_error(*store_, "T", "R").value(), false);
}

}  // namespace
}  // namespace korvelin::collab::testing

namespace korvelin::collab::testing {
namespace {

class AutoContinuedTest : public TurnEvidenceTest {
 protected:
  static lab_state::ChatTurn coordinator_turn(const std::string& id, lab_state::ChatTurnState state,
                                              std::optional<std::string> continues) {
    lab_state::ChatTurn turn = turn_of(id, "s1", state);
    turn.role = lab_state::MessageRole::coordinator;
    turn.continuation_of = std::move(continues);
    return turn;
  }
  std::optional<std::string> continued_by(const std::string& id) {
    return json::from_text<lab_state::ChatTurn>(
               *store_->connection.query_one<std::string>("SELECT record FROM turns WHERE id=?1", id))
        ->auto_continued_by;
  }
  void scope_stop(lab_state::ControlBinding binding) {
    auto state = *store::read_lab_state(*store_);
    state.scoped_controls["stop-1"].push_back(std::move(binding));
    ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json()));
  }
};

TEST_F(AutoContinuedTest, MarksAtMostThreeFailedPredecessors) {
  insert_turn(coordinator_turn("f1", lab_state::ChatTurnState::failed, std::nullopt), 1);
  insert_turn(coordinator_turn("f2", lab_state::ChatTurnState::failed, "f1"), 2);
  insert_turn(coordinator_turn("f3", lab_state::ChatTurnState::failed, "f2"), 3);
  insert_turn(coordinator_turn("f4", lab_state::ChatTurnState::failed, "f3"), 4);
  const lab_state::ChatTurn done = coordinator_turn("done", lab_state::ChatTurnState::completed, "f4");
  insert_turn(done, 5);
  ASSERT_TRUE(store::mark_auto_continued(*store_, done));
  for (const char* id : {"f4", "f3", "f2"}) EXPECT_EQ(continued_by(id), "done") << id;
  EXPECT_EQ(continued_by("f1"), std::nullopt);
  EXPECT_EQ(feed_rev(), 3);
  // Marked turns keep their mark; the walk goes on past them.
  ASSERT_TRUE(
      store::mark_auto_continued(*store_, coordinator_turn("again", lab_state::ChatTurnState::completed, "f2")));
  EXPECT_EQ(continued_by("f2"), "done");
  EXPECT_EQ(continued_by("f1"), "again");
}

TEST_F(AutoContinuedTest, StopsAtTurnsThatDoNotFit) {
  lab_state::ChatTurn other_instance = coordinator_turn("x", lab_state::ChatTurnState::failed, std::nullopt);
  other_instance.instance_id = "other";
  insert_turn(other_instance, 1);
  insert_turn(coordinator_turn("f2", lab_state::ChatTurnState::failed, "x"), 2);
  const lab_state::ChatTurn done = coordinator_turn("done", lab_state::ChatTurnState::completed, "f2");
  insert_turn(done, 3);
  ASSERT_TRUE(store::mark_auto_continued(*store_, done));
  EXPECT_EQ(continued_by("f2"), "done");
  EXPECT_EQ(continued_by("x"), std::nullopt);

  // A scoped stop of the whole attempt leaves everything alone.
  insert_turn(coordinator_turn("f5", lab_state::ChatTurnState::failed, std::nullopt), 5);
  scope_stop(lab_state::ControlBinding{"s1", "att", std::nullopt});
  ASSERT_TRUE(store::mark_auto_continued(*store_, coordinator_turn("d2", lab_state::ChatTurnState::completed, "f5")));
  EXPECT_EQ(continued_by("f5"), std::nullopt);
  // Neither an interrupted turn nor a worker turn is acted on.
  EXPECT_TRUE(store::mark_auto_continued(*store_, coordinator_turn("d3", lab_state::ChatTurnState::interrupted, "f5")));
}

TEST_F(AutoContinuedTest, CyclesAndMissingPredecessorsAreCorruptAndWriteNothing) {
  insert_turn(coordinator_turn("f1", lab_state::ChatTurnState::failed, "done"), 1);
  const lab_state::ChatTurn done = coordinator_turn("done", lab_state::ChatTurnState::completed, "f1");
  insert_turn(done, 2);
  EXPECT_EQ(store::mark_auto_continued(*store_, done).error(), Kind::CorruptStore);
  EXPECT_EQ(continued_by("f1"), std::nullopt);
  EXPECT_EQ(
      store::mark_auto_continued(*store_, coordinator_turn("d", lab_state::ChatTurnState::completed, "gone")).error(),
      Kind::CorruptStore);
  EXPECT_EQ(feed_rev(), 0);
}

}  // namespace
}  // namespace korvelin::collab::testing
