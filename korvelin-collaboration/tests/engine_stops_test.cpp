// The live side of stops: which live sessions a scope's stop binds, which
// bindings still match their session, and how a session is stopped: a
// running turn interrupted once, anything else closed, a closed process
// left alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/commands/engine_texts.hpp"
#include "korvelin-collaboration/engine/stops.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using lab_state::ControlBinding;
using Bindings = std::vector<ControlBinding>;
using Keys = std::vector<std::string>;

class StopsTest : public EngineChangesFixture {
 public:
  std::size_t interrupts() { return calls().count("channel.interrupt_turn"); }
};

TEST_F(StopsTest, WhatEachScopeBinds) {
  session("c-turn", engine::kCoordinatorRole, "t-c");
  session("c-idle", engine::kCoordinatorRole);
  session("c-compact", engine::kCoordinatorRole).pending_compaction = json::Value::object();
  session("w-run", 2, "t-w").assignment = engine::SessionAssignment{"task-1", "r1", 1};
  session("w-other", 2).assignment = engine::SessionAssignment{"task-2", "r2", 1};
  session("x-closed", engine::kCoordinatorRole, "t-x").process_closed = true;
  const ControlBinding c_turn{"c-turn", "attempt-c-turn", "t-c"};
  const ControlBinding c_compact{"c-compact", "attempt-c-compact", std::nullopt};
  const ControlBinding w_run{"w-run", "attempt-w-run", "t-w"};
  EXPECT_EQ(engine::live_bindings(e(), std::nullopt),
            (Bindings{c_compact, {"c-idle", "attempt-c-idle", std::nullopt}, c_turn,
                      {"w-other", "attempt-w-other", std::nullopt}, w_run}));
  EXPECT_EQ(engine::live_bindings(e(), lab_state::wire_scope::Run{"task-1", "r1"}), Bindings{w_run});
  EXPECT_EQ(engine::live_bindings(e(), lab_state::wire_scope::Coordinator{}), (Bindings{c_compact, c_turn}));
  EXPECT_TRUE(engine::live_bindings(e(), lab_state::wire_scope::Project{}).empty());
}

TEST_F(StopsTest, ABindingMatchesTheSameAttemptAndTurn) {
  engine::LiveSession& s = session("s1", engine::kCoordinatorRole, "t1");
  EXPECT_TRUE(engine::matches_binding(s, {"s1", "attempt-s1", "t1"}));
  EXPECT_FALSE(engine::matches_binding(s, {"s1", "attempt-s1", "t2"}));
  EXPECT_FALSE(engine::matches_binding(s, {"s1", "attempt-s1", std::nullopt}));
  EXPECT_FALSE(engine::matches_binding(s, {"s1", "attempt-old", "t1"}));
  s.active_turn.reset();
  EXPECT_TRUE(engine::matches_binding(s, {"s1", "attempt-s1", std::nullopt}));
  EXPECT_FALSE(engine::matches_binding(s, {"s1", "attempt-s1", "t1"}));
  s.process_closed = true;
  EXPECT_FALSE(engine::matches_binding(s, {"s1", "attempt-s1", std::nullopt}));
}

TEST_F(StopsTest, AStopInterruptsATurnOnceAndClosesTheRest) {
  session("a-turn", 2, "t1").parking = true;
  session("b-idle", 2);
  session("c-unconfirmed", 2, "t3").outcome_unconfirmed = true;
  session("d-closing", 2, "t4").close_started_at = engine::Instant{};
  session("e-closed", 2, "t5").process_closed = true;
  ASSERT_TRUE(engine::stop_live_sessions(e()).has_value());
  EXPECT_EQ(interrupts(), 1u);
  EXPECT_EQ(calls().of("channel.interrupt_turn").at(0).arguments,
            json::Value::object({{"turn_id", "t1"}, {"session", "a-turn"}}));
  EXPECT_EQ(services().closed, (Keys{"b-idle", "c-unconfirmed", "d-closing"}));
  const engine::LiveSession& stopped = e().live_sessions.at("a-turn");
  EXPECT_TRUE(stopped.stop_requested);
  EXPECT_FALSE(stopped.parking);
  EXPECT_TRUE(stopped.interrupted.contains("t1"));
  EXPECT_FALSE(e().live_sessions.at("e-closed").stop_requested);

  // A repeated stop marks again but sends nothing more for the same turn.
  e().live_sessions.at("a-turn").stop_requested = false;
  ASSERT_TRUE(engine::stop_live_sessions(e()).has_value());
  EXPECT_EQ(interrupts(), 1u);
  EXPECT_TRUE(e().live_sessions.at("a-turn").stop_requested);
}

TEST_F(StopsTest, AFailedInterruptIsReportedAndTriedAgain) {
  session("s1", 2, "t1");
  channel("s1").interrupt_error = Kind::Busy;
  EXPECT_EQ(engine::stop_live_session(e(), "s1"), std::unexpected(Kind::Busy));
  EXPECT_FALSE(e().live_sessions.at("s1").interrupted.contains("t1"));
  channel("s1").interrupt_error.reset();
  ASSERT_TRUE(engine::stop_live_session(e(), "s1").has_value());
  EXPECT_EQ(interrupts(), 2u);
  EXPECT_EQ(engine::stop_live_session(e(), "nobody"), std::unexpected(Kind::NotFound));
}

TEST_F(StopsTest, AScopedStopActsOnTheBindingsThatStillMatch) {
  session("c1", engine::kCoordinatorRole, "t1").pending_compaction = json::Value::object();
  session("c2", engine::kCoordinatorRole);
  const Bindings stored{{"c1", "attempt-c1", "t1"}, {"c2", "attempt-old", std::nullopt}, {"gone", "a", std::nullopt}};
  ASSERT_TRUE(engine::stop_bound_sessions(e(), stored, true).has_value());
  EXPECT_EQ(services().settled,
            Keys{"c1 failed " + std::string(commands::engine_texts::compaction_stopped)});
  EXPECT_EQ(interrupts(), 1u);
  EXPECT_TRUE(services().closed.empty());
  EXPECT_FALSE(e().live_sessions.at("c2").stop_requested);
  // Outside the coordinator's scope a compaction is left to its own end.
  services().settled.clear();
  ASSERT_TRUE(engine::stop_bound_sessions(e(), stored, false).has_value());
  EXPECT_TRUE(services().settled.empty());
}

}  // namespace
}  // namespace korvelin::collab::testing
