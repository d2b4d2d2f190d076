#pragma once
// The engine fixture for the engine's read views: the default seams and
// clock, the coordinator's and a run's keys in the task store, live sessions
// running a turn, and task t1 with its run r1.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "korvelin-collaboration/tests/engine_fixture.hpp"

namespace korvelin::collab::testing {

class EngineViewsTest : public EngineFixture {
 public:
  static constexpr std::string_view kRuntimeKey = "runtime-key";

  void SetUp() override {
    open_engine(std::make_unique<engine::testing::FakeNativeHost>(), nullptr, false);
    ASSERT_FALSE(HasFatalFailure());
    register_coordinator_key();
    e().principals->register_principal(std::string(kRuntimeKey),
                                       {std::string(kProject), "lab-channel", domain::role::Runtime{"t1", "r1", "w1"}});
  }

  // A live session running `turn` under `attempt`, with a fake channel.
  engine::LiveSession& live(const std::string& key, std::optional<std::string> turn = "turn-1",
                            std::string attempt = "attempt-1") {
    engine::LiveSession& session = e().live_sessions[key];
    session.attempt_id = std::move(attempt);
    session.active_turn = std::move(turn);
    attach_channel(session, key);
    return session;
  }

  // Task t1 with run r1 of instance w1 dispatched at revision 1.
  void dispatch_run() {
    create_task("t1");
    task_command("c-auth", domain::command::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}});
    task_command("c-dispatch", domain::command::Dispatch{"r1", "a1", std::nullopt});
  }
  void end_run() {
    task_command("f-exit", domain::Fact{"r1", 1, "w1", domain::fact_kind::Exited{domain::ExitOutcome::Succeeded}},
                 "t1", kRuntimeKey);
  }
};

}  // namespace korvelin::collab::testing
