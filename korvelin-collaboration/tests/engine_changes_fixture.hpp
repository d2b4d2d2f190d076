#pragma once
// An engine over real stores in a temporary directory, built field by field
// for the engine's shared operations: the conversation database, the task
// store with the dispatcher registered, live sessions put in place by hand
// and seams that count the closes asked of them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace korvelin::collab::testing {

// Closes nothing; records each close asked for (failing the ones listed)
// and each compaction settled.
class ClosingServices final : public engine::EngineServices {
 public:
  std::expected<bool, engine::Kind> close_owned_session(engine::Engine&, std::string_view session_key) override {
    closed.emplace_back(session_key);
    const auto failure = failures.find(std::string(session_key));
    if (failure != failures.end()) return std::unexpected(failure->second);
    return false;
  }
  engine::Status settle_pending_compaction(engine::Engine&, std::string_view session_id, std::string_view outcome,
                                           std::string_view message) override {
    settled.push_back(std::string(session_id) + " " + std::string(outcome) + " " + std::string(message));
    return {};
  }
  std::vector<std::string> closed;
  std::vector<std::string> settled;
  std::map<std::string, engine::Kind> failures;
};

class EngineChangesFixture : public ::testing::Test {
 public:
  static constexpr std::string_view kProject = "proj";
  static constexpr std::string_view kDispatcher = "dispatcher-test";

  void SetUp() override {
    engine_.project.project_id = std::string(kProject);
    auto collab = store::open_collaboration_store(dir_.file("collaboration.sqlite"), kProject, true);
    ASSERT_TRUE(collab.has_value());
    engine_.collab.emplace(std::move(*collab));
    auto tasks = application::sqlite::open(dir_.file("lab.sqlite"), std::string(kProject));
    ASSERT_TRUE(tasks.has_value());
    engine_.principals = std::make_shared<application::PrincipalRegistry>();
    engine_.principals->register_principal(std::string(kDispatcher),
                                           {std::string(kProject), "lab-dispatcher", domain::role::Dispatcher{}});
    engine_.handoff_pending = std::make_shared<std::atomic<bool>>(false);
    engine_.task_app.emplace(std::move(*tasks), engine_.principals, engine_.handoff_pending);
    engine_.dispatcher_key = std::string(kDispatcher);
    engine_.services = services_;
  }

  engine::Engine& e() { return engine_; }
  ClosingServices& services() { return *services_; }

  // One command of its own that edits the document.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    auto done = store::execute_command<void>(*engine_.collab, "seed-" + std::to_string(++seeds_), std::nullopt,
                                             std::string("[null,\"seed\"]"),
                                             [&](lab_state::LabState& state) -> store::StoreResult<void> {
                                               edit(state);
                                               return {};
                                             });
    ASSERT_TRUE(done.has_value());
  }
  lab_state::LabState state() { return *store::read_lab_state(*engine_.collab); }

  // A live session of the instance in the table.
  engine::LiveSession& live(const std::string& key, std::uint8_t role, std::string instance = "inst-c") {
    engine::LiveSession& session = engine_.live_sessions[key];
    session.role = role;
    session.attempt_id = "attempt-" + key;
    session.run_configuration.instance.instance_id = std::move(instance);
    return session;
  }
  // The same with a running turn, if any, and a channel that records its
  // calls in `channel_log()`.
  engine::LiveSession& session(const std::string& key, std::uint8_t role,
                               std::optional<std::string> turn = std::nullopt) {
    engine::LiveSession& live_session = live(key, role);
    live_session.active_turn = std::move(turn);
    live_session.channel = std::make_unique<engine::testing::FakeNativeChannel>(channel_log_, key);
    return live_session;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) {
    return static_cast<engine::testing::FakeNativeChannel&>(*engine_.live_sessions.at(key).channel);
  }
  engine::testing::CallLog& channel_log() { return *channel_log_; }

 private:
  support::sqlite::testing::TempDir dir_;
  engine::Engine engine_;
  std::shared_ptr<ClosingServices> services_ = std::make_shared<ClosingServices>();
  std::shared_ptr<engine::testing::CallLog> channel_log_ = std::make_shared<engine::testing::CallLog>();
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
