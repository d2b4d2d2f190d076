// Whether a native question can still be answered: the live-table checks
// (decided before any store is read), the stops recorded in the
// conversation, and the run that a member's session executes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/question_liveness.hpp"
#include "korvelin-collaboration/tests/engine_views_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::LiveSession;
using Kind = vocab::CollaborationErrorKind;

lab_state::Question native_question(std::optional<std::string> turn = "turn-1") {
  lab_state::Question question;
  question.id = "q1";
  question.instance_id = "w1";
  question.question = "Which one?";
  question.native = lab_state::NativeQuestion{{"s1", "attempt-1", std::move(turn)}, "request-1", {}};
  return question;
}

class QuestionLivenessTest : public testing::EngineViewsTest {};

TEST_F(QuestionLivenessTest, TheLiveTableAloneRefusesAQuestionItsSessionCanNoLongerTake) {
  struct Case {
    const char* name;
    std::function<void(LiveSession&, lab_state::Question&)> change;
  };
  const std::vector<Case> cases = {
      {"session not live", [](LiveSession&, lab_state::Question& q) { q.native->binding.session_id = "s9"; }},
      {"outcome unconfirmed", [](LiveSession& s, lab_state::Question&) { s.outcome_unconfirmed = true; }},
      {"ending", [](LiveSession& s, lab_state::Question&) { s.ending = true; }},
      {"process closed", [](LiveSession& s, lab_state::Question&) { s.process_closed = true; }},
      {"closing", [](LiveSession& s, lab_state::Question&) { s.close_started_at = engine::Instant{}; }},
      {"asked in an earlier attempt", [](LiveSession& s, lab_state::Question&) { s.attempt_id = "attempt-2"; }},
      {"its turn ended", [](LiveSession& s, lab_state::Question&) { s.active_turn.reset(); }},
      {"another turn runs", [](LiveSession& s, lab_state::Question&) { s.active_turn = "turn-2"; }},
      {"question bound to no turn", [](LiveSession&, lab_state::Question& q) { q.native->binding.turn_id.reset(); }},
      {"a stop or compaction was sent for the turn",
       [](LiveSession& s, lab_state::Question&) { s.interrupted.insert("turn-1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveSession& session = live("s1");
    lab_state::Question question = native_question();
    c.change(session, question);
    // Marked closed, the engine would answer NotFound had the check reached
    // the stores.
    e().closed = true;
    const auto answer = engine::live_session_for_question(e(), question);
    e().closed = false;
    ASSERT_TRUE(answer.has_value()) << answer.error().code();
    EXPECT_FALSE(*answer);
    e().live_sessions.clear();
  }
}

TEST_F(QuestionLivenessTest, ASessionWithoutAssignmentIsLiveUnlessAStopCoversTheBinding) {
  live("s1");
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), true);

  seed([](lab_state::LabState& state) { state.scoped_controls["stop-1"] = {{"s1", "attempt-1", "turn-9"}}; });
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), true);
  seed([](lab_state::LabState& state) { state.scoped_controls["stop-2"] = {{"s1", "attempt-1", "turn-1"}}; });
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), false);
}

TEST_F(QuestionLivenessTest, RefusesAQuestionWithoutNativePartAndAClosedEngineOnceTheTableAllows) {
  live("s1");
  lab_state::Question plain = native_question();
  plain.native.reset();
  EXPECT_EQ(engine::live_session_for_question(e(), plain), std::unexpected(Kind(Kind::InvalidInput)));
  e().closed = true;
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), std::unexpected(Kind(Kind::NotFound)));
}

TEST_F(QuestionLivenessTest, AMembersQuestionIsLiveOnlyWhileItsRunGoesOnUnderTheQuestionsRevisionAndRun) {
  dispatch_run();
  auto member_question = [] {
    lab_state::Question question = native_question();
    question.task_id = "t1";
    question.run_id = "r1";
    question.revision = 1;
    return question;
  };
  live("s1").assignment = engine::SessionAssignment{"t1", "r1", 1};
  EXPECT_EQ(engine::live_session_for_question(e(), member_question()), true);

  lab_state::Question no_revision = member_question();
  no_revision.revision.reset();
  EXPECT_EQ(engine::live_session_for_question(e(), no_revision), false);
  lab_state::Question other_run = member_question();
  other_run.run_id = "r2";
  EXPECT_EQ(engine::live_session_for_question(e(), other_run), false);
  e().live_sessions.at("s1").assignment->revision = 2;
  EXPECT_EQ(engine::live_session_for_question(e(), member_question()), false);
  e().live_sessions.at("s1").assignment->revision = 1;

  task_command("c-pause", domain::command::Pause{"hold"});
  EXPECT_EQ(engine::live_session_for_question(e(), member_question()), false);
  task_command("c-resume", domain::command::Resume{});
  EXPECT_EQ(engine::live_session_for_question(e(), member_question()), true);
  end_run();
  EXPECT_EQ(engine::live_session_for_question(e(), member_question()), false);
}

TEST_F(QuestionLivenessTest, AnAssignmentWhoseTaskCannotBeReadFailsWithItsKind) {
  live("s1").assignment = engine::SessionAssignment{" ", "r1", 1};
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), std::unexpected(Kind(Kind::CorruptStore)));
  e().live_sessions.at("s1").assignment->task_id = "t-missing";
  EXPECT_EQ(engine::live_session_for_question(e(), native_question()), std::unexpected(Kind(Kind::NotFound)));
}

}  // namespace
}  // namespace korvelin::collab
