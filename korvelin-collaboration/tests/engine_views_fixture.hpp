#pragma once
// An engine opened on real stores in a temporary directory with the fake
// agent host, for the engine's read views: the conversation document edited
// through commands, tasks with runs in the task store through the
// application service, and live sessions with fake channels put into the
// live-session table by hand.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvelin-application/service/task_commands.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {

class EngineViewsTest : public ::testing::Test {
 public:
  static constexpr std::string_view kCoordinatorKey = "coordinator-key";
  static constexpr std::string_view kRuntimeKey = "runtime-key";

  void SetUp() override {
    namespace stdfs = std::filesystem;
    const stdfs::path workspace = dir_.path() / "work";
    const stdfs::path private_dir = dir_.path() / "private";
    const stdfs::path locks = dir_.path() / "locks";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", locks);
    ASSERT_TRUE(owner.has_value());
    auto host = std::make_unique<engine::testing::FakeNativeHost>(log_);
    host_ = host.get();
    auto opened = engine::Engine::open(*owner, {"proj", "Project", workspace.native(), private_dir.native()},
                                       {"proj", "default", "Talk"}, "user-token", std::move(host),
                                       "http://127.0.0.1:9/api/bridge/v1",
                                       engine::EngineEnvironment{nullptr, nullptr, locks});
    ASSERT_TRUE(opened.has_value()) << opened.error().code();
    engine_.emplace(std::move(*opened));
    engine_->principals->register_principal(std::string(kCoordinatorKey),
                                            {"proj", "lab-channel", domain::role::Coordinator{"coord-1"}});
    engine_->principals->register_principal(std::string(kRuntimeKey),
                                            {"proj", "lab-channel", domain::role::Runtime{"t1", "r1", "w1"}});
  }

  engine::Engine& e() { return *engine_; }
  engine::testing::FakeNativeHost& host() { return *host_; }
  engine::testing::CallLog& calls() { return *log_; }

  // One command of its own that edits the conversation document.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    const auto done = store::execute_command<void>(*engine_->collab, "seed-" + std::to_string(++seeds_), std::nullopt,
                                                   std::string("[null,\"seed\"]"),
                                                   [&](lab_state::LabState& state) -> store::StoreResult<void> {
                                                     edit(state);
                                                     return {};
                                                   });
    ASSERT_TRUE(done.has_value());
  }

  // A live session running `turn` under `attempt`, with a fake channel.
  engine::LiveSession& live(const std::string& key, std::optional<std::string> turn = "turn-1",
                            std::string attempt = "attempt-1") {
    engine::LiveSession& session = engine_->live_sessions[key];
    session.attempt_id = std::move(attempt);
    session.active_turn = std::move(turn);
    session.channel = std::make_unique<engine::testing::FakeNativeChannel>(log_, key);
    return session;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) {
    return static_cast<engine::testing::FakeNativeChannel&>(*engine_->live_sessions.at(key).channel);
  }

  // Task `task` of coordinator coord-1, created without a run.
  void create_task(const std::string& task) {
    task_command("c-create-" + task,
                 domain::command::Create{"coord-1", {"Goal", "Scope", {"a report"}, {"it is correct"}, std::nullopt}},
                 kCoordinatorKey, task);
  }
  // Task t1 with run r1 of instance w1 dispatched at revision 1.
  void dispatch_run() {
    create_task("t1");
    task_command("c-auth", domain::command::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}});
    task_command("c-dispatch", domain::command::Dispatch{"r1", "a1", std::nullopt});
  }
  void task_command(std::string id, domain::Command command, std::string_view key = kCoordinatorKey,
                    const std::string& task = "t1") {
    const bool fact = std::holds_alternative<domain::Fact>(command);
    const std::optional<std::uint64_t> expected = fact ? std::nullopt : std::optional(task_version(task));
    const auto done = application::execute_command(
        *engine_->task_app, key, application::TaskCommandRequest{std::move(id), task, expected, std::move(command)});
    ASSERT_TRUE(done.has_value()) << vocab::application_error_text(done.error());
  }
  void end_run() {
    task_command("f-exit", domain::Fact{"r1", 1, "w1", domain::fact_kind::Exited{domain::ExitOutcome::Succeeded}},
                 kRuntimeKey);
  }
  // 0 for a task not yet created.
  std::uint64_t task_version(const std::string& task) {
    const auto loaded = application::sqlite::load_task(engine_->task_app->store, task);
    return loaded ? loaded->version : 0;
  }

 private:
  korvelin::test::TempDir dir_;
  std::shared_ptr<engine::testing::CallLog> log_ = std::make_shared<engine::testing::CallLog>();
  engine::testing::FakeNativeHost* host_ = nullptr;
  std::optional<engine::Engine> engine_;
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
