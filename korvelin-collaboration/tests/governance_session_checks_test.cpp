// The lifecycle's session checks on real stores: a session never started
// until a native session, a native start or a turn says otherwise; busy by
// its live turn, its pending work or an active turn in the database; and the
// live coordinator sessions of an instance with their attempts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-application/session_command.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
namespace sc = application::session_command;

class SessionChecksTest : public EngineChangesFixture {
 public:
  application::SessionIntent intent() {
    return {std::string(kProject), "inst-c", "codex", "1.0", "/tmp/profile", "attempt-1", std::nullopt};
  }
  void prepare(const std::string& session) {
    ASSERT_TRUE(engine::write_session_record(e(), session + "-prepare", session, sc::Prepare{intent()}, true));
  }
  void add_turn(const std::string& id, const std::string& session, bool active) {
    lab_state::ChatTurn turn;
    turn.id = id;
    turn.session_id = session;
    ASSERT_TRUE(e().collab->connection
                    .execute("INSERT INTO turns(id,session,active,record) VALUES(?1,?2,?3,?4)", id, session,
                             active ? 1 : 0, json::to_text(turn))
                    .has_value());
  }
};

TEST_F(SessionChecksTest, NeverStartedUntilSomethingHappenedInIt) {
  prepare("s1");
  EXPECT_EQ(governance::session_never_started(e(), "s1"), true);
  live("s1", engine::kCoordinatorRole).native_started = true;
  EXPECT_EQ(governance::session_never_started(e(), "s1"), false);
  e().live_sessions.clear();
  add_turn("turn-1", "s1", false);
  EXPECT_EQ(governance::session_never_started(e(), "s1"), false);

  prepare("s2");
  application::SessionIdentity identity{std::string(kProject), "s2", "inst-c", "codex", "/tmp/profile", "native-2"};
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-begin", "s2", sc::BeginCreation{}, true));
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-confirmed", "s2",
                                           sc::ConfirmCreated{identity, "attempt-1", "1.0"}, false));
  EXPECT_EQ(governance::session_never_started(e(), "s2"), false);

  EXPECT_EQ(governance::session_never_started(e(), "s-none"), std::unexpected(Kind::NotFound));
}

TEST_F(SessionChecksTest, BusyByLiveWorkOrAnActiveTurn) {
  EXPECT_EQ(governance::session_busy(e(), "s1"), false);
  engine::LiveSession& session = live("s1", engine::kCoordinatorRole);
  session.active_turn = "turn-1";
  EXPECT_EQ(governance::session_busy(e(), "s1"), true);
  session.active_turn.reset();
  session.pending.insert("input-1");
  EXPECT_EQ(governance::session_busy(e(), "s1"), true);
  session.pending.clear();
  EXPECT_EQ(governance::session_busy(e(), "s1"), false);
  add_turn("turn-2", "s1", false);
  add_turn("turn-3", "s9", true);
  EXPECT_EQ(governance::session_busy(e(), "s1"), false);
  add_turn("turn-4", "s1", true);
  EXPECT_EQ(governance::session_busy(e(), "s1"), true);
  e().closed = true;
  EXPECT_EQ(governance::session_busy(e(), "s1"), std::unexpected(Kind::NotFound));
}

TEST_F(SessionChecksTest, LiveCoordinatorSessionsOfAnInstance) {
  live("s3", engine::kCoordinatorRole);
  live("s1", engine::kCoordinatorRole);
  live("s2", engine::kCoordinatorRole).ending = true;
  live("s4", 2);
  live("s5", engine::kCoordinatorRole, "inst-x");
  EXPECT_EQ(governance::live_sessions_of_instance(e(), "inst-c"),
            (std::vector<governance::LiveInstanceSession>{{"s1", "attempt-s1", engine::kCoordinatorRole},
                                                          {"s3", "attempt-s3", engine::kCoordinatorRole}}));
  EXPECT_TRUE(governance::live_sessions_of_instance(e(), "inst-none").empty());
}

}  // namespace
}  // namespace korvelin::collab::testing
