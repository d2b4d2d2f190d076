#pragma once
// The base of the engine's test fixtures: an engine opened on real stores in
// a temporary directory over a fake agent host, the conversation document
// edited by seed commands of its own, live sessions with fake channels put
// into the live-session table by hand, and tasks written through the
// application service under the coordinator's key. Each fixture opens the
// engine with the host, seams and clock it needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "korvelin-application/service/task_commands.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {

class EngineFixture : public ::testing::Test {
 public:
  static constexpr std::string_view kProject = "proj";
  static constexpr std::string_view kBridgeUrl = "http://127.0.0.1:9/api/bridge/v1";
  static constexpr std::string_view kCoordinatorKey = "coordinator-key";

  engine::Engine& e() { return *engine_; }
  store::CollaborationStore& collab() { return *engine_->collab; }
  engine::testing::FakeNativeHost& host() { return *fake_host_; }
  support::FakeClock& clock() { return clock_; }

  // Opens a new engine in a new temporary directory, dropping any earlier
  // one: `services` none for the default seams, `fake_clock` for the
  // fixture's clock instead of the system's.
  void open_engine(std::unique_ptr<engine::testing::FakeNativeHost> host,
                   std::shared_ptr<engine::EngineServices> services, bool fake_clock) {
    namespace stdfs = std::filesystem;
    engine_.reset();
    dir_ = std::make_unique<korvelin::test::TempDir>();
    seeds_ = 0;
    const stdfs::path workspace = dir_->path() / "work";
    const stdfs::path private_dir = dir_->path() / "private";
    const stdfs::path locks = dir_->path() / "locks";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, std::string(kProject), locks);
    ASSERT_TRUE(owner.has_value());
    fake_host_ = host.get();
    auto opened = engine::Engine::open(
        *owner, {std::string(kProject), "Project", workspace.native(), private_dir.native()},
        {std::string(kProject), "default", "Talk"}, "user-token", std::move(host), std::string(kBridgeUrl),
        engine::EngineEnvironment{std::move(services), fake_clock ? &clock_ : nullptr, locks});
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_text();
    engine_.emplace(std::move(*opened));
  }

  // One command of its own ("seed-<n>") that edits the document.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    const store::Change<void> change = [&](lab_state::LabState& state) -> store::StoreResult<void> {
      edit(state);
      return {};
    };
    const auto done = store::execute_command<void>(collab(), "seed-" + std::to_string(++seeds_), std::nullopt,
                                                   std::string("[null,\"seed\"]"), change);
    ASSERT_TRUE(done.has_value());
  }
  lab_state::LabState state() { return *store::read_lab_state(collab()); }
  std::uint64_t version() { return state().version; }

  // The stored request of a command id, none when no command has it.
  std::optional<std::string> request_of(std::string_view command_id) {
    auto row = collab().connection.query_optional<std::string>("SELECT request FROM lab_commands WHERE id=?1",
                                                               command_id);
    EXPECT_TRUE(row.has_value());
    return row.value_or(std::nullopt);
  }
  std::int64_t command_count() {
    auto count = collab().connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands");
    EXPECT_TRUE(count.has_value());
    return count.value_or(-1);
  }

  // The host's call log, which the fake channels below write to as well.
  engine::testing::CallLog& calls() { return *fake_host_->log; }
  // A fake channel for the live session `key`, recording in `calls()`.
  engine::testing::FakeNativeChannel& attach_channel(engine::LiveSession& session, const std::string& key) {
    auto made = std::make_unique<engine::testing::FakeNativeChannel>(fake_host_->log, key);
    engine::testing::FakeNativeChannel& channel = *made;
    session.channel = std::move(made);
    return channel;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) {
    return static_cast<engine::testing::FakeNativeChannel&>(*engine_->live_sessions.at(key).channel);
  }

  // Coordinator coord-1's key in the task store.
  void register_coordinator_key() {
    engine_->principals->register_principal(std::string(kCoordinatorKey),
                                            {std::string(kProject), "lab-channel", domain::role::Coordinator{"coord-1"}});
  }
  // A command of task `task` under `key`; a fact carries no expected
  // version, any other command the task's (0 before it exists).
  void task_command(std::string id, domain::Command command, const std::string& task = "t1",
                    std::string_view key = kCoordinatorKey) {
    const bool fact = std::holds_alternative<domain::Fact>(command);
    const std::optional<std::uint64_t> expected = fact ? std::nullopt : std::optional(task_version(task));
    const auto done = application::execute_command(
        *engine_->task_app, key, application::TaskCommandRequest{std::move(id), task, expected, std::move(command)});
    ASSERT_TRUE(done.has_value()) << vocab::application_error_text(done.error());
  }
  // Task `task` of coordinator coord-1, created without a run.
  void create_task(const std::string& task) {
    task_command("c-create-" + task,
                 domain::command::Create{"coord-1", {"Goal", "Scope", {"a report"}, {"it is correct"}, std::nullopt}},
                 task);
  }
  // 0 for a task not yet created.
  std::uint64_t task_version(const std::string& task) {
    const auto loaded = application::sqlite::load_task(engine_->task_app->store, task);
    return loaded ? loaded->version : 0;
  }

 private:
  std::unique_ptr<korvelin::test::TempDir> dir_;
  support::FakeClock clock_;
  engine::testing::FakeNativeHost* fake_host_ = nullptr;
  std::optional<engine::Engine> engine_;
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
