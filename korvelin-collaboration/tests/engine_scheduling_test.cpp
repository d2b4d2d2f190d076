// The scheduling step of a pump pass: its sub-steps in their fixed order,
// the stop at the first failing one with its kind, the gates that end a pass
// early (a pending handoff, a pause, a missing authorization, the turn
// limit), and the draining of live sessions' events (32 per pass, a failed
// event kept first, side-question events kept apart).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/scheduling.hpp"
#include "korvelin-collaboration/tests/engine_pump_fixture.hpp"

namespace korvelin::collab {
namespace {

using testing::kPeriodicPasses;
using engine::Kind;
using engine::Status;
using testing::PumpFixture;

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const std::vector<std::string> kPrologue = {"flush_feed_buffer", "invalidate_mcp_state",
                                            "reconcile_independent_reviews", "reconcile_session_recoveries",
                                            "confirm_pending_turn_admissions", "post_quota_reset_notices 16"};
const std::vector<std::string> kHousekeeping = {"reconcile_answer_deliveries", "settle_approval_reasons"};
const std::vector<std::string> kSettlements = {"settle_automatic_approvals", "settle_fine_rule_approvals",
                                               "deliver_native_answers"};
const std::vector<std::string> kMemberPhases = {"park_and_reattach", "collect_queued_runs"};

class SchedulingTest : public PumpFixture {
 protected:
  Status step() { return engine::schedule_coordinator_step(e()); }
};

TEST_F(SchedulingTest, RunsEverySubStepInItsOrder) {
  authorize();
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().calls, concat({kPrologue, kHousekeeping, kPeriodicPasses, kSettlements, kMemberPhases}));
  EXPECT_EQ(e().local_change_count, 1u);  // raised before the turn admissions are confirmed
}

TEST_F(SchedulingTest, StopsAtTheFirstFailingSubStepWithItsKind) {
  const std::vector<std::pair<std::string, Kind>> failing = {
      {"flush_feed_buffer", Kind::Busy},
      {"confirm_pending_turn_admissions", Kind::Storage},
      {"settle_approval_reasons", Kind::CorruptStore},
      {"expire_pending_compactions", Kind::Busy},
      {"drive_restarts", Kind::InvalidTransition},
      {"advance_rule_enforcement", Kind::Storage},
      {"deliver_native_answers", Kind::CorruptStore},
      {"park_and_reattach", Kind::Busy},
  };
  authorize();
  const std::vector<std::string> all =
      concat({kPrologue, kHousekeeping, kPeriodicPasses, kSettlements, kMemberPhases});
  for (const auto& [name, kind] : failing) {
    SCOPED_TRACE(name);
    services().calls.clear();
    services().failures = {{name, kind}};
    const Status result = step();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kind);
    const auto at = std::ranges::find(all, name);
    EXPECT_EQ(services().calls, std::vector<std::string>(all.begin(), at + 1));
  }
}

TEST_F(SchedulingTest, PendingHandoffOnlyClosesTheSessionsItReleases) {
  authorize();
  seed([](lab_state::LabState& state) { state.pending_handoff.emplace(); });
  live("coordinator-session").channel.reset();
  live("side", engine::kCoordinatorRole).side_question_id = "q1";
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().calls, concat({kPrologue, {"close_owned_session"}}));
}

TEST_F(SchedulingTest, PausedConversationDrainsAndRunsThePassesButStartsNothing) {
  authorize();
  seed([](lab_state::LabState& state) { state.control = lab_state::ControlState::Paused; });
  live("s1", 2).channel.reset();
  e().live_sessions["s1"].channel = std::make_unique<engine::testing::FakeNativeChannel>();
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().only({"record_attempt_observations", "advance_rule_enforcement", "settle_automatic_approvals",
                             "park_and_reattach"}),
            (std::vector<std::string>{"record_attempt_observations", "advance_rule_enforcement"}));

  // The engine's own stopping mark holds the same way.
  services().calls.clear();
  seed([](lab_state::LabState& state) { state.control = lab_state::ControlState::Active; });
  e().stopping = true;
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().count("settle_automatic_approvals"), 0u);
}

TEST_F(SchedulingTest, AuthorizationAndTurnLimitEndThePassEarly) {
  struct Case {
    const char* name;
    bool native_config, model_calls;
    std::uint32_t max_turns, used_turns;
    bool settlements, member_phases;
  };
  const Case cases[] = {
      {"no native configuration", false, true, 0, 0, false, false},
      {"no model calls", true, false, 0, 0, false, false},
      {"turn limit reached", true, true, 5, 5, true, false},
      {"turn limit not reached", true, true, 5, 4, true, true},
      {"no turn limit", true, true, 0, 9, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed([&](lab_state::LabState& state) {
      state.authorization.configured = true;
      state.authorization.native_config = c.native_config;
      state.authorization.model_calls = c.model_calls;
      state.authorization.max_turns = c.max_turns;
      state.authorization.used_turns = c.used_turns;
    });
    services().calls.clear();
    ASSERT_TRUE(step().has_value());
    EXPECT_EQ(services().count("settle_automatic_approvals"), c.settlements ? 1u : 0u);
    EXPECT_EQ(services().count("park_and_reattach"), c.member_phases ? 1u : 0u);
    EXPECT_EQ(services().count("advance_rule_enforcement"), 1u);
  }
}

// Events told apart by their turn: "turn-0", "turn-1", ...
std::vector<engine::ChannelEvent> numbered_events(int count) {
  std::vector<engine::ChannelEvent> events;
  for (int n = 0; n < count; ++n) {
    vocab::channel_types::channel_event::TurnStarted started;
    started.turn_id = "turn-" + std::to_string(n);
    events.emplace_back(std::move(started));
  }
  return events;
}

std::string turn_of(const engine::ChannelEvent& event) {
  return std::get<vocab::channel_types::channel_event::TurnStarted>(event).turn_id;
}

TEST_F(SchedulingTest, DrainsAtMostThirtyTwoEventsPerSessionAndPass) {
  live("s1");
  channel("s1").events = numbered_events(100);
  ASSERT_TRUE(engine::drain_session_events(e()).has_value());
  ASSERT_EQ(services().handled.size(), 32u);
  EXPECT_EQ(turn_of(services().handled.front()), "turn-0");
  EXPECT_EQ(turn_of(services().handled.back()), "turn-31");
  EXPECT_TRUE(e().live_sessions["s1"].pending_events.empty());
  ASSERT_TRUE(engine::drain_session_events(e()).has_value());
  EXPECT_EQ(services().handled.size(), 64u);
  EXPECT_EQ(turn_of(services().handled.back()), "turn-63");
}

TEST_F(SchedulingTest, AFailedEventStaysFirstAndLaterPassesLeaveTheSession) {
  live("s1");
  channel("s1").events = numbered_events(3);
  services().event_failure = Kind::CorruptStore;
  const Status result = engine::drain_session_events(e());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::CorruptStore);
  const engine::LiveSession& session = e().live_sessions["s1"];
  EXPECT_TRUE(session.outcome_unconfirmed);
  ASSERT_EQ(session.pending_events.size(), 3u);
  EXPECT_EQ(turn_of(session.pending_events.front()), "turn-0");

  services().event_failure.reset();
  services().calls.clear();
  ASSERT_TRUE(engine::drain_session_events(e()).has_value());
  EXPECT_TRUE(services().calls.empty());
  EXPECT_EQ(e().live_sessions["s1"].pending_events.size(), 3u);
}

TEST_F(SchedulingTest, SideQuestionEventsGoOnlyToTheirSideQuestion) {
  live("side").side_question_id = "q1";
  channel("side").events = numbered_events(2);
  ASSERT_TRUE(engine::drain_session_events(e()).has_value());
  EXPECT_EQ(services().count("run_side_question"), 2u);
  EXPECT_EQ(services().count("handle_native_event"), 0u);

  channel("side").events = numbered_events(2);
  services().failures.insert_or_assign("run_side_question", Kind::Busy);
  const Status result = engine::drain_session_events(e());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(e().live_sessions["side"].pending_events.size(), 2u);
  EXPECT_TRUE(e().live_sessions["side"].outcome_unconfirmed);
}

TEST_F(SchedulingTest, DrainingNotesProgressAndTheEndOfTheProcess) {
  live("s1");
  const engine::Instant later = engine::Instant{} + std::chrono::seconds(90);
  channel("s1").activity = later;
  channel("s1").ended = true;
  live("closing").close_started_at = engine::Instant{};
  channel("closing").events = numbered_events(1);
  ASSERT_TRUE(engine::drain_session_events(e()).has_value());
  EXPECT_EQ(e().live_sessions["s1"].last_progress_at, later);
  EXPECT_TRUE(e().live_sessions["s1"].ending);
  EXPECT_EQ(services().count("record_attempt_observations"), 1u);  // the closing session is left alone
  EXPECT_EQ(channel("closing").events.size(), 1u);
}

TEST_F(SchedulingTest, ClosedEngineAnswersNotFound) {
  e().closed = true;
  const Status result = step();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::NotFound);
  EXPECT_TRUE(services().calls.empty());
}

}  // namespace
}  // namespace korvelin::collab
