// The user's control of a conversation and the stop of one scope: stored
// requests, the state after, what a stop does to the live sessions (turns
// interrupted once through their channel, other sessions closed) and to its
// neighbours, replays that redo the stop's work, refusals, and the scopes
// offered for a stop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-application/session_command.hpp"
#include "korvelin-collaboration/engine/control.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/tests/engine_control_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using lab_state::ControlBinding;
using lab_state::WireScope;
using Bindings = std::vector<ControlBinding>;
using Calls = std::vector<std::string>;
namespace ws = lab_state::wire_scope;
namespace sc = application::session_command;

class ControlTest : public ControlCommandsTest {
 public:
  // A live session with a recording channel.
  engine::LiveSession& session(const std::string& key, std::uint8_t role,
                               std::optional<std::string> turn = std::nullopt) {
    engine::LiveSession& live_session = live(key, role);
    live_session.active_turn = std::move(turn);
    live_session.channel = std::make_unique<engine::testing::FakeNativeChannel>(log_, key);
    return live_session;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) {
    return static_cast<engine::testing::FakeNativeChannel&>(*e().live_sessions.at(key).channel);
  }
  // The stops sent through the channels, as their arguments.
  Calls interrupts() const {
    Calls found;
    for (const auto& call : log_->of("channel.interrupt_turn")) found.push_back(json::dump(call.arguments));
    return found;
  }
  Bindings stored(const std::string& id) { return state().scoped_controls.at(id); }
  // A parked session of run task-1/r1.
  void park_run() {
    seed([](lab_state::LabState& st) {
      lab_state::ParkedSession parked;
      parked.worker = {"task-1", "r1", "inst-w", 1, "auth-1", "s-parked"};
      parked.attempt_id = "attempt-parked";
      st.parked_sessions.emplace("r1", parked);
    });
  }

 private:
  std::shared_ptr<engine::testing::CallLog> log_ = std::make_shared<engine::testing::CallLog>();
};

TEST_F(ControlTest, PauseAndResumeChangeOnlyTheSwitch) {
  session("c1", engine::kCoordinatorRole, "t1");
  seed([](lab_state::LabState& st) { st.paused_for_shutdown = true; });
  ASSERT_TRUE(engine::control_conversation(e(), "p1", 1, "pause"));
  EXPECT_EQ(request_of("p1"), R"([1,["control","pause"]])");
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  EXPECT_FALSE(state().paused_for_shutdown);
  ASSERT_TRUE(engine::control_conversation(e(), "r1", 2, "resume"));
  EXPECT_EQ(request_of("r1"), R"([2,["control","resume"]])");
  EXPECT_EQ(state().control, lab_state::ControlState::Active);
  EXPECT_EQ(version(), 3u);
  EXPECT_TRUE(state().scoped_controls.empty());
  EXPECT_TRUE(recording().calls.empty());
  EXPECT_TRUE(interrupts().empty());
  // A repeated pause is a replay; the id for another action a conflict.
  EXPECT_TRUE(engine::control_conversation(e(), "p1", 1, "pause"));
  EXPECT_EQ(engine::control_conversation(e(), "p1", 1, "stop").error(), Kind::IdempotencyConflict);
  EXPECT_EQ(version(), 3u);
}

TEST_F(ControlTest, RefusalsStoreNothing) {
  const struct {
    const char* name;
    std::function<engine::Status()> issue;
    Kind kind;
  } refusals[] = {
      {"Stop", [&] { return engine::control_conversation(e(), "x1", 0, "Stop"); }, Kind::InvalidInput},
      {"STOP", [&] { return engine::control_conversation(e(), "x2", 0, "STOP"); }, Kind::InvalidInput},
      {"leading space", [&] { return engine::control_conversation(e(), "x3", 0, " stop"); }, Kind::InvalidInput},
      {"a scope with pause",
       [&] { return engine::apply_control_request(e(), "x4", 0, "pause", WireScope{ws::Project{}}, std::nullopt); },
       Kind::InvalidInput},
      {"stale version", [&] { return engine::control_conversation(e(), "x5", 7, "pause"); }, Kind::VersionConflict},
      {"a run with nothing to stop",
       [&] { return engine::stop_scope(e(), "x6", 0, WireScope{ws::Run{"task-1", "r1"}}, std::nullopt); },
       Kind::InvalidTransition},
      {"a coordinator with nothing running",
       [&] { return engine::stop_scope(e(), "x7", 0, WireScope{ws::Coordinator{}}, std::nullopt); },
       Kind::InvalidTransition},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(refusal.issue().error(), refusal.kind);
    EXPECT_EQ(command_count(), 0);
  }
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  EXPECT_EQ(engine::control_conversation(e(), "x8", 1, "stop").error(), Kind::CoordinatorLocked);
  EXPECT_EQ(engine::stop_scope(e(), "x9", 1, WireScope{ws::Project{}}, std::nullopt).error(), Kind::InvalidTransition);
  // With something to stop, the user's versioned stop is locked during the
  // handoff; the stop tool's stop, without a version, is not.
  recording().recorded = {{"s-rec", "attempt-rec", std::nullopt}};
  EXPECT_EQ(engine::apply_control_request(e(), "x9b", 1, "stop", WireScope{ws::Project{}}, std::nullopt).error(),
            Kind::CoordinatorLocked);
  EXPECT_EQ(request_of("x9b"), std::nullopt);
  EXPECT_TRUE(engine::stop_scope(e(), "x10", std::nullopt, WireScope{ws::Project{}}, std::nullopt));
  e().closed = true;
  EXPECT_EQ(engine::control_conversation(e(), "x11", 2, "pause").error(), Kind::NotFound);
  EXPECT_EQ(engine::stop_scope(e(), "x12", 2, WireScope{ws::Project{}}, std::nullopt).error(), Kind::NotFound);
}

TEST_F(ControlTest, StopRecordsTheWorkAndStopsEverySession) {
  session("a-turn", 2, "t1").parking = true;
  session("b-idle", engine::kCoordinatorRole);
  session("c-closed", 2, "t3").process_closed = true;
  recording().recorded = {{"s-rec", "attempt-rec", std::nullopt}};
  recording().mcp_calls = {{"s-mcp", "attempt-mcp", "t-mcp"}};
  park_run();
  seed([](lab_state::LabState& st) {
    lab_state::RestartRequest restart;
    restart.state = lab_state::RestartState::Scheduled;
    st.restarts.emplace("inst-c", restart);
  });
  ASSERT_TRUE(engine::control_conversation(e(), "stop-1", 2, "stop"));
  EXPECT_EQ(request_of("stop-1"), R"([2,["control","stop"]])");
  EXPECT_EQ(stored("stop-1"), (Bindings{{"a-turn", "attempt-a-turn", "t1"},
                                        {"b-idle", "attempt-b-idle", std::nullopt},
                                        {"s-rec", "attempt-rec", std::nullopt},
                                        {"s-mcp", "attempt-mcp", "t-mcp"}}));
  EXPECT_EQ(state().restarts.at("inst-c").state, lab_state::RestartState::Blocked);
  EXPECT_EQ(recording().calls, (Calls{"state-bindings all", "mcp-bindings all", "stop-retries stop-1 all",
                                      "settle-questions", "close b-idle", "park stop-1 task-1/r1", "stalled"}));
  EXPECT_EQ(interrupts(), Calls{R"({"session":"a-turn","turn_id":"t1"})"});
  EXPECT_TRUE(e().live_sessions.at("a-turn").stop_requested);
  EXPECT_FALSE(e().live_sessions.at("a-turn").parking);
  EXPECT_FALSE(e().live_sessions.at("c-closed").stop_requested);

  // The same stop again: no second change, the whole stop work again, but
  // the turn is not interrupted twice.
  recording().calls.clear();
  ASSERT_TRUE(engine::control_conversation(e(), "stop-1", 2, "stop"));
  EXPECT_EQ(version(), 3u);
  EXPECT_EQ(recording().of("stop-retries"), Calls{"stop-retries stop-1 all"});
  EXPECT_EQ(recording().of("close"), Calls{"close b-idle"});
  EXPECT_EQ(interrupts().size(), 1u);
}

TEST_F(ControlTest, StopWithNothingRunningStoresAnEmptyList) {
  ASSERT_TRUE(engine::apply_control_request(e(), "stop-1", 0, "stop", std::nullopt, std::nullopt));
  EXPECT_EQ(stored("stop-1"), Bindings{});
  EXPECT_EQ(state().control, lab_state::ControlState::Active);
}

TEST_F(ControlTest, AFailedInterruptOrCloseLeavesTheStopWritten) {
  session("a-turn", 2, "t1");
  for (const Kind kind : {Kind::Busy, Kind::InvalidTransition}) {
    SCOPED_TRACE(kind.debug_text());
    channel("a-turn").interrupt_error = kind;
    const std::string id = "stop-" + std::string(kind.debug_text());
    EXPECT_EQ(engine::control_conversation(e(), id, version(), "stop").error(), kind);
    EXPECT_TRUE(state().scoped_controls.contains(id));
    EXPECT_TRUE(e().live_sessions.at("a-turn").interrupted.empty());
  }
  channel("a-turn").interrupt_error.reset();
  session("b-idle", 2);
  recording().failures.insert_or_assign("close", Kind::Storage);
  EXPECT_EQ(engine::control_conversation(e(), "stop-close", version(), "stop").error(), Kind::Storage);
  EXPECT_TRUE(state().scoped_controls.contains("stop-close"));
  recording().failures.clear();
  // The repeat finishes what failed.
  EXPECT_TRUE(engine::control_conversation(e(), "stop-close", version() - 1, "stop"));
  EXPECT_EQ(recording().of("stalled").size(), 1u);
}

TEST_F(ControlTest, ResumeDetachesACoordinatorSessionThatNeverStarted) {
  const application::SessionIntent intent{std::string(kProject), "inst-c", "codex", "unprobed", "/tmp/profile",
                                          "attempt-1", std::nullopt};
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-prepare", "s1", sc::Prepare{intent}, true));
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-begin", "s1", sc::BeginCreation{}, true));
  seed([](lab_state::LabState& st) { st.coordinator = lab_state::Coordinator{"inst-c", "s1"}; });
  // Still starting: the session stays.
  ASSERT_TRUE(engine::control_conversation(e(), "r1", 1, "resume"));
  EXPECT_EQ(state().coordinator->session_id, "s1");
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-not-started", "s1", sc::CloseAttempt{"attempt-1", "closed"},
                                           false));
  // A session still in service keeps it.
  session("other", 2);
  ASSERT_TRUE(engine::control_conversation(e(), "r2", 2, "resume"));
  EXPECT_EQ(state().coordinator->session_id, "s1");
  e().live_sessions.at("other").process_closed = true;
  // A used turn keeps it.
  seed([](lab_state::LabState& st) { st.authorization.used_turns = 1; });
  ASSERT_TRUE(engine::control_conversation(e(), "r3", 4, "resume"));
  EXPECT_EQ(state().coordinator->session_id, "s1");
  seed([](lab_state::LabState& st) { st.authorization.used_turns = 0; });
  ASSERT_TRUE(engine::control_conversation(e(), "r4", 6, "resume"));
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"inst-c", std::nullopt}));
  // A coordinator session without a record cannot be judged.
  seed([](lab_state::LabState& st) { st.coordinator = lab_state::Coordinator{"inst-c", "s-unknown"}; });
  EXPECT_EQ(engine::control_conversation(e(), "r5", 8, "resume").error(), Kind::NotFound);
}

TEST_F(ControlTest, ScopedStopRequestsAndTheirWork) {
  session("w1", 2, "t-w").assignment = engine::SessionAssignment{"task-1", "r1", 1};
  session("w2", 2, "t-other").assignment = engine::SessionAssignment{"task-2", "r2", 1};
  // The stop tool's stop: no version, no notify flag.
  ASSERT_TRUE(engine::stop_scope(e(), "s-tool", std::nullopt, WireScope{ws::Run{"task-1", "r1"}}, std::nullopt));
  EXPECT_EQ(request_of("s-tool"), R"([null,["scoped_control","stop",{"kind":"run","task_id":"task-1","run_id":"r1"}]])");
  EXPECT_EQ(stored("s-tool"), (Bindings{{"w1", "attempt-w1", "t-w"}}));
  EXPECT_TRUE(state().silent_run_exits.empty());
  EXPECT_EQ(recording().calls,
            (Calls{"state-bindings task-1/r1", "mcp-bindings task-1/r1", "stop-retries s-tool task-1/r1",
                   "settle-questions", "park s-tool task-1/r1", "stalled"}));
  EXPECT_EQ(interrupts().size(), 1u);
  EXPECT_FALSE(e().live_sessions.at("w2").stop_requested);

  // The user's stop with a version and a notify flag.
  park_run();
  e().live_sessions.erase("w1");
  ASSERT_TRUE(engine::stop_scope(e(), "s-user", version(), WireScope{ws::Run{"task-1", "r1"}}, false));
  EXPECT_EQ(request_of("s-user"),
            R"([2,["scoped_control","stop",{"kind":"run","task_id":"task-1","run_id":"r1"},false]])");
  EXPECT_EQ(stored("s-user"), Bindings{});
  EXPECT_EQ(state().silent_run_exits, std::set<std::string>{"r1"});

  // A repeat counts even with nothing left to stop, and the stored
  // bindings, not the ones found now, are stopped again.
  seed([](lab_state::LabState& st) { st.parked_sessions.clear(); });
  recording().calls.clear();
  ASSERT_TRUE(engine::stop_scope(e(), "s-tool", std::nullopt, WireScope{ws::Run{"task-1", "r1"}}, std::nullopt));
  EXPECT_EQ(recording().of("park"), Calls{"park s-tool task-1/r1"});
  EXPECT_EQ(engine::stop_scope(e(), "s-tool", std::nullopt, WireScope{ws::Run{"task-1", "r2"}}, std::nullopt).error(),
            Kind::IdempotencyConflict);
  // A stop whose bindings went missing.
  seed([](lab_state::LabState& st) { st.scoped_controls.erase("s-tool"); });
  EXPECT_EQ(engine::stop_scope(e(), "s-tool", std::nullopt, WireScope{ws::Run{"task-1", "r1"}}, std::nullopt).error(),
            Kind::CorruptStore);
}

TEST_F(ControlTest, CoordinatorStopFailsItsCompactionAndSkipsStaleBindings) {
  session("c1", engine::kCoordinatorRole).pending_compaction = json::Value::object();
  session("c2", engine::kCoordinatorRole, "t2");
  // Recorded bindings whose session moved on are not stopped.
  recording().recorded = {{"c2", "attempt-old", "t2"}};
  ASSERT_TRUE(engine::stop_scope(e(), "s-c", 0, WireScope{ws::Coordinator{}}, std::nullopt));
  EXPECT_EQ(request_of("s-c"), R"([0,["scoped_control","stop",{"kind":"coordinator"}]])");
  EXPECT_EQ(recording().of("compaction"), Calls{"compaction c1 failed 用户已停止上下文压缩，当前上下文已保留。"});
  EXPECT_EQ(recording().of("close"), Calls{"close c1"});
  EXPECT_EQ(interrupts().size(), 1u);
  // The project's scope binds no live session.
  recording().recorded.clear();
  EXPECT_EQ(engine::stop_scope(e(), "s-p", 1, WireScope{ws::Project{}}, true).error(), Kind::InvalidTransition);
}

TEST_F(ControlTest, StoppableScopesAreListedOnce) {
  session("w1", 2, "t1").assignment = engine::SessionAssignment{"task-1", "r1", 1};
  session("c-idle", engine::kCoordinatorRole);
  session("w-closed", 2).assignment = engine::SessionAssignment{"task-9", "r9", 1};
  e().live_sessions.at("w-closed").process_closed = true;
  EXPECT_EQ(engine::stoppable_scopes(e()), (std::vector<WireScope>{ws::Run{"task-1", "r1"}}));
  park_run();
  seed([](lab_state::LabState& st) {
    application::Approval call;
    call.id = "mcp-1";
    call.task_id = "task-1";
    call.kind = "mcp_call";
    call.payload = json::Value::object();
    call.payload["run"] = "r1";
    st.approvals.emplace(call.id, call);
    call.id = "mcp-2";
    call.task_id.reset();
    call.payload = json::Value::object();
    st.approvals.emplace(call.id, call);
    lab_state::SessionResumeRetry retry;
    retry.worker = lab_state::WorkerAssignment{"task-3", "r3", "inst-w", 1, "auth", std::nullopt};
    st.session_resume_retries.emplace("s-retry", retry);
  });
  e().unconfirmed_closures["s-start"] = engine::UnconfirmedClosure{"attempt-x", "task-4", "r4", std::nullopt};
  EXPECT_EQ(engine::stoppable_scopes(e()),
            (std::vector<WireScope>{ws::Run{"task-1", "r1"}, ws::Coordinator{}, ws::Run{"task-3", "r3"},
                                    ws::Run{"task-4", "r4"}}));
}

}  // namespace
}  // namespace korvelin::collab::testing
