// The restart advice view on real stores with the fake agent host: an
// advice byte for byte, markers whose sessions ended, executor-only
// markers, the launch blocker, and which requests are shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/restart_advice.hpp"
#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/tests/engine_restarts_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using lab_state::RestartState;
namespace lifecycle = engine::lifecycle;

class RestartAdviceTest : public testing::RestartsFixture {
 public:
  std::vector<lifecycle::InstanceRestart> advice() {
    auto view = lifecycle::restart_advice(e());
    EXPECT_TRUE(view.has_value());
    return view.value_or(std::vector<lifecycle::InstanceRestart>{});
  }
  void native_marker() {
    seed([&](lab_state::LabState& s) {
      auto& marker = s.restart_markers.at(std::string(kCoordinator));
      marker.native_config = true;
      marker.categories = {"model", "auth", "api_key"};
    });
  }
};

TEST_F(RestartAdviceTest, AnAdviceAndItsRequestAsTheWorkbenchReadsThem) {
  run_coordinator(true);
  seed_request(RestartState::Scheduled);
  native_marker();
  const auto view = advice();
  ASSERT_EQ(view.size(), 1u);
  EXPECT_EQ(json::to_text(view[0]),
            R"({"instance_id":"inst-c","pending":{"revision":"5","instance_version":"1",)"
            R"("categories":["api_key","auth","model"],"reason":"已更新：认证、模型","native_config":true,)"
            R"("hot_reload":"requires_restart","restartable":true,"turn_active":false,"launch_blocked":null,)"
            R"("fresh_process":false,"exact_resume":true,"executor_runs":[],"terminal_hint":")" +
                std::string(lifecycle::terminal_hint_text) +
                R"("},"request":{"command_id":"restart-1","when":"now","state":"scheduled","reason":null,)"
                R"("target_revision":"5","session_id":")" + sid_ + R"(","old_attempt_id":")" + attempt_ +
                R"(","new_attempt_id":null,"fresh_process":false,"native_confirmed":false}})");
}

TEST_F(RestartAdviceTest, WhatTheAdviceSaysInEachSituation) {
  run_coordinator(true);
  seed_request(RestartState::Scheduled);
  // Instance settings only: no terminal hint, no hot reload.
  auto pending = advice().at(0).pending;
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->hot_reload, "unsupported");
  EXPECT_EQ(pending->terminal_hint, std::nullopt);
  EXPECT_EQ(pending->reason, "已更新：模型");

  session().active_turn = "turn-1";
  e().stopping = true;
  pending = advice().at(0).pending;
  EXPECT_TRUE(pending->turn_active);
  EXPECT_EQ(pending->launch_blocked, std::string(lifecycle::blocker_texts::stopping));
  e().stopping = false;
  session().active_turn.reset();

  host().resume_error = Kind::ResumeModelChanged;
  EXPECT_EQ(advice().at(0).pending->launch_blocked, std::string(lifecycle::restart_texts::resume_model_changed));
}

TEST_F(RestartAdviceTest, AnExecutorOnlyMarkerListsItsRuns) {
  run_coordinator(true);
  engine::LiveSession worker;
  worker.run_configuration.instance = instance("inst-w");
  worker.attempt_id = "attempt-w";
  worker.role = 2;
  worker.assignment = engine::SessionAssignment{"task-1", "run-1", 1};
  e().live_sessions.insert_or_assign("session-w", std::move(worker));
  seed([](lab_state::LabState& s) {
    s.instances.insert_or_assign("inst-w", instance("inst-w"));
    lab_state::RestartMarker marker;
    marker.instance_id = "inst-w";
    marker.revision = 2;
    marker.categories = {"model"};
    marker.targets = {{"session-w", "attempt-w", lab_state::MessageRole::executor},
                      {"session-gone", "attempt-gone", lab_state::MessageRole::executor}};
    s.restart_markers.insert_or_assign("inst-w", marker);
  });
  const auto view = advice();
  ASSERT_EQ(view.size(), 1u);
  const auto& pending = *view[0].pending;
  EXPECT_FALSE(pending.restartable);
  EXPECT_FALSE(pending.turn_active);
  EXPECT_FALSE(pending.fresh_process);
  EXPECT_EQ(pending.executor_runs, (std::vector<lifecycle::ExecutorRun>{{"task-1", "run-1"}}));
}

TEST_F(RestartAdviceTest, WhichRequestsAreShownWithoutAnAdvice) {
  struct Case {
    const char* name;
    RestartState state;
    std::optional<std::string> reason;
    bool new_attempt_is_current;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"scheduled", RestartState::Scheduled, std::nullopt, false, true},
      {"deferred", RestartState::Deferred, std::string("r"), false, false},
      {"resumed without a reason", RestartState::Resumed, std::nullopt, true, false},
      {"resumed with a reason, current attempt", RestartState::Resumed, std::string("r"), true, true},
      {"resumed with a reason, another attempt", RestartState::Resumed, std::string("r"), false, false},
      {"failed of an older process", RestartState::Failed, std::string("r"), false, false},
      {"failed of the current process", RestartState::Failed, std::string("r"), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    seed_request(c.state);
    seed([&](lab_state::LabState& s) {
      s.restart_markers.clear();  // no advice
      auto& request = s.restarts.begin()->second;
      request.reason = c.reason;
      request.old_attempt_id = "attempt-older";
      request.new_attempt_id = c.new_attempt_is_current ? attempt_ : std::string("attempt-other");
    });
    const auto view = advice();
    EXPECT_EQ(view.size(), c.shown ? 1u : 0u);
  }
}

TEST_F(RestartAdviceTest, AMarkerOfEndedSessionsGivesNoAdvice) {
  run_coordinator(true);
  seed_request(RestartState::Deferred);
  e().live_sessions.clear();
  EXPECT_TRUE(advice().empty());
}

}  // namespace
}  // namespace korvelin::collab
