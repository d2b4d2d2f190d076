// The member phases: launches for queued runs within the parallel limit and
// the pass's one process start, refusals that wait as held wake reasons or
// mention-gate notes, turn starts on launched sessions, and queued input to
// re-bound sessions with user texts first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/member_phases.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_pump_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::Engine;
using engine::Kind;
using engine::Status;
using testing::PumpFixture;

lab_state::WorkerAssignment assignment(const std::string& run, const std::string& instance = "inst-w") {
  return lab_state::WorkerAssignment{"task-" + run, run, instance, 1, "auth-" + run, std::nullopt};
}

class MemberPhasesTest : public PumpFixture {
 protected:
  void SetUp() override {
    PumpFixture::SetUp();
    authorize();
    seed([](lab_state::LabState& state) {
      lab_state::AgentInstance worker;
      worker.instance_id = "inst-w";
      worker.label = "Worker";
      state.instances["inst-w"] = worker;
    });
    e().startup_queue_active = true;
    e().startup_launches_left = 1;
  }

  // A live worker session that holds a slot (running its run's turn).
  engine::LiveSession& busy_worker(const std::string& key) {
    engine::LiveSession& session = live(key, 0, "inst-w");
    session.assignment = engine::SessionAssignment{"task-" + key, "run-" + key, 1};
    session.active_turn = "turn-" + key;
    return session;
  }

  // A worker session re-bound to its run after a start, idle.
  engine::LiveSession& rebound_worker(const std::string& key, const std::string& instance) {
    engine::LiveSession& session = live(key, 0, instance);
    session.assignment = engine::SessionAssignment{"task-" + key, "run-" + key, 1};
    session.native_started = true;
    return session;
  }

  void queue_for_run(const std::string& id, const std::string& recipient, const std::string& run,
                     lab_state::MessageRole author) {
    lab_state::ChatMessage message;
    message.id = id;
    message.author = author;
    message.text = "input";
    message.recipient = recipient;
    message.target_run = run;
    store::StoredMessageReferences references;
    ASSERT_TRUE(store::append_message_tx(*e().collab, message, references, clock()).has_value());
  }

  Status phases() { return engine::run_member_phases(e()); }
};

// The real launcher spends the pass's one start; a second start is refused
// as busy.
engine::AssignmentLaunch spend_the_start(Engine& engine, const lab_state::WorkerAssignment& work) {
  engine::AssignmentLaunch launch;
  if (engine.startup_launches_left == 0) {
    launch.refused = Kind::Busy;
    return launch;
  }
  engine.startup_launches_left = 0;
  launch.session_key = "session-" + work.run_id;
  return launch;
}

TEST_F(MemberPhasesTest, OneLaunchPerPassAndTheSecondRunWaitsForTheNext) {
  services().queued_runs = {{assignment("run-1"), std::nullopt}, {assignment("run-2"), std::nullopt}};
  services().launch = [](Engine& engine, const lab_state::WorkerAssignment& work) { return spend_the_start(engine, work); };
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{"session-run-1"}));
  EXPECT_EQ(e().held_wakes, (std::map<std::string, std::string>{{"run-2", "startup_queue"}}));
}

TEST_F(MemberPhasesTest, LaunchesStopAtTheParallelLimit) {
  for (const char* key : {"w1", "w2", "w3", "w4"}) busy_worker(key);
  EXPECT_EQ(engine::count_live_session_slots(e()), 4u);
  services().queued_runs = {{assignment("run-9"), std::nullopt}};
  services().launch = [](Engine& engine, const lab_state::WorkerAssignment& work) { return spend_the_start(engine, work); };
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(services().count("launch_for_assignment run-9"), 0u);

  // A higher limit lets it start.
  seed([](lab_state::LabState& state) { state.parallel_limit = 5; });
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(services().count("launch_for_assignment run-9"), 1u);
}

TEST_F(MemberPhasesTest, SlotsLeaveOutIdleReboundAndEndedSessions) {
  busy_worker("w1");
  rebound_worker("w2", "inst-w");                    // idle after a re-bind: may be parked
  busy_worker("w3").process_closed = true;
  busy_worker("w4").outcome_unconfirmed = true;
  busy_worker("w5").close_started_at = engine::Instant{};
  live("coordinator");                               // serves no run
  engine::LiveSession& launched = rebound_worker("w6", "inst-w");
  launched.launched_with_assignment = true;          // waits for its first turn
  EXPECT_EQ(engine::count_live_session_slots(e()), 2u);
}

TEST_F(MemberPhasesTest, RefusalsWaitOrEndTheStep) {
  struct Case {
    const char* name;
    Kind refusal;
    std::vector<std::string> notes;
    std::optional<Kind> result;
  };
  const Case cases[] = {
      {"member assignment required", Kind::MemberAssignmentRequired,
       {"note_dispatch_blocker run-1 member_assignment"}, std::nullopt},
      {"member source pending", Kind::MemberAssignmentSourcePending,
       {"note_dispatch_blocker run-1 member_source_pending"}, std::nullopt},
      {"independent review source changed", Kind::IndependentReviewSourceChanged,
       {"note_dispatch_blocker run-1 independent_review_source_changed"}, std::nullopt},
      {"an unexpected refusal", Kind::InvalidPlan, {}, Kind::InvalidPlan},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    services().calls.clear();
    services().queued_runs = {{assignment("run-1"), std::nullopt}};
    const Kind refusal = c.refusal;
    services().launch = [refusal](Engine&, const lab_state::WorkerAssignment&) {
      engine::AssignmentLaunch launch;
      launch.refused = refusal;
      return launch;
    };
    const Status result = phases();
    EXPECT_EQ(result.has_value(), !c.result.has_value());
    if (c.result) {
      EXPECT_EQ(result.error(), *c.result);
    }
    std::vector<std::string> notes;
    for (const std::string& call : services().calls) {
      if (call.starts_with("note_dispatch_blocker")) notes.push_back(call);
    }
    EXPECT_EQ(notes, c.notes);
  }
}

TEST_F(MemberPhasesTest, ARunStartBlockerHoldsTheRunAndTellsTheGate) {
  services().queued_runs = {{assignment("run-1"), std::nullopt}};
  services().run_blockers = {{"run-1", "budget"}};
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(e().held_wakes, (std::map<std::string, std::string>{{"run-1", "budget"}}));
  EXPECT_EQ(services().count("note_dispatch_blocker run-1 budget"), 1u);
  EXPECT_EQ(services().count("launch_for_assignment run-1"), 0u);
}

TEST_F(MemberPhasesTest, LaunchedSessionsStartTheirTurnsInKeyOrder) {
  for (const char* key : {"w2", "w1"}) rebound_worker(key, "inst-w").launched_with_assignment = true;
  rebound_worker("w3", "inst-w").launched_with_assignment = true;
  e().live_sessions.at("w3").process_closed = true;
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{"w1", "w2"}));
}

TEST_F(MemberPhasesTest, ReboundSessionsAreServedUserTextsFirstThenOldestInput) {
  rebound_worker("a-old", "inst-a");
  rebound_worker("b-user", "inst-b");
  rebound_worker("c-none", "inst-c");
  queue_for_run("m1", "inst-a", "run-a-old", lab_state::MessageRole::lab);
  queue_for_run("m2", "inst-b", "run-b-user", lab_state::MessageRole::user);
  ASSERT_TRUE(phases().has_value());
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{"b-user", "a-old", "c-none"}));
}

TEST_F(MemberPhasesTest, ClosedWorkGateStopsThePhase) {
  rebound_worker("w1", "inst-w").launched_with_assignment = true;
  seed([](lab_state::LabState& state) {
    state.authorization.max_turns = 2;
    state.authorization.used_turns = 2;
  });
  ASSERT_TRUE(phases().has_value());
  EXPECT_TRUE(services().turns_started.empty());
}

}  // namespace
}  // namespace korvelin::collab
