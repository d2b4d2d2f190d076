#pragma once
// An engine opened on real stores in a temporary directory with the fake
// agent host, for the coordinator's launch, its blockers, its input and its
// recovery: a coordinator instance selected and authorized by a seed
// command, and seams whose answers the test scripts and whose calls it
// reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {

using engine::Kind;
using engine::Status;

// Seams with scripted answers; every call is noted by name.
class ScriptedServices : public engine::EngineServices {
 public:
  std::vector<std::string> calls;
  std::optional<std::string> capacity_blocker;
  bool confirmed = true;
  std::map<std::string, json::Value> retries;
  std::set<std::string> recovery_items;
  std::vector<std::uint32_t> findings;
  std::optional<Kind> observe_failure;
  std::optional<Kind> observations_failure;
  bool budget_exhausted = false;
  std::vector<engine::NativeLaunchRequest> startup_failures;

  Status note(std::string name) {
    calls.push_back(std::move(name));
    return {};
  }
  std::size_t count(std::string_view name) const { return std::ranges::count(calls, name); }

  std::expected<std::optional<std::string>, Kind> session_capacity_blocker(engine::Engine&) override {
    return capacity_blocker;
  }
  std::expected<bool, Kind> configuration_confirmed(engine::Engine&, std::string_view,
                                                    const engine::RunConfiguration&) override {
    return confirmed;
  }
  Status record_startup_failure(engine::Engine&, const engine::NativeLaunchRequest& request,
                                admission_pool::AdmissionTicket, std::string_view) override {
    startup_failures.push_back(request);
    return note("record_startup_failure");
  }
  std::expected<std::map<std::string, json::Value>, Kind> resume_retry_states(engine::Engine&) override {
    return retries;
  }
  std::expected<bool, Kind> recovery_item_names(engine::Engine&, std::string_view session_id) override {
    return recovery_items.contains(std::string(session_id));
  }
  std::expected<std::vector<std::uint32_t>, Kind> budget_findings(engine::Engine&) override { return findings; }
  std::expected<bool, Kind> reported_budget_exhausted(engine::Engine&) override { return budget_exhausted; }
  Status observe_launch_attempt(engine::Engine&, const engine::NativeLaunchRequest&) override {
    note("observe_launch_attempt");
    if (observe_failure) return std::unexpected(*observe_failure);
    return {};
  }
  Status record_attempt_observations(engine::Engine&, std::string_view key) override {
    note("record_attempt_observations " + std::string(key));
    if (observations_failure) return std::unexpected(*observations_failure);
    return {};
  }
  Status resume_native_session(engine::Engine&, std::string_view key, bool restricted) override {
    return note("resume_native_session " + std::string(key) + (restricted ? " restricted" : ""));
  }
  Status record_resume_retry_state(engine::Engine&, std::string_view session_id, std::string_view reason) override {
    return note("record_resume_retry_state " + std::string(session_id) + " " + std::string(reason));
  }
  Status abandon_queued_coordinator_retries(engine::Engine&) override {
    return note("abandon_queued_coordinator_retries");
  }
  Status abandon_turn(engine::Engine&, std::string_view turn_id) override {
    return note("abandon_turn " + std::string(turn_id));
  }
  Status mark_permissions_ended(engine::Engine&, std::string_view turn_id) override {
    return note("mark_permissions_ended " + std::string(turn_id));
  }
  Status carry_turn_sources(engine::Engine&, std::string_view message_id,
                            const std::vector<std::string>& turn_ids) override {
    std::string call = "carry_turn_sources " + std::string(message_id);
    for (const std::string& turn : turn_ids) call += " " + turn;
    return note(std::move(call));
  }
};

// A host whose agents cannot resume a registered session exactly.
class NoExactResumeHost : public engine::testing::FakeNativeHost {
 public:
  bool supports_exact_resume(const lab_state::AgentInstance&) override { return false; }
};

class LifecycleFixture : public ::testing::Test {
 public:
  static constexpr std::string_view kBridgeUrl = "http://127.0.0.1:9/api/bridge/v1";
  static constexpr std::string_view kCoordinator = "inst-c";

  void SetUp() override { reset(); }

  // A new world: a new temporary directory, host, seams and engine, for one
  // row of a table.
  void reset() {
    namespace stdfs = std::filesystem;
    engine_.reset();
    dir_ = std::make_unique<korvelin::test::TempDir>();
    services_ = std::make_shared<ScriptedServices>();
    seeds_ = 0;
    const stdfs::path workspace = dir_->path() / "work";
    const stdfs::path private_dir = dir_->path() / "private";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", dir_->path() / "locks");
    ASSERT_TRUE(owner.has_value());
    auto host = std::make_unique<engine::testing::FakeNativeHost>();
    host_ = host.get();
    auto opened = engine::Engine::open(
        *owner, {"proj", "Project", workspace.native(), private_dir.native()}, {"proj", "default", "Talk"},
        "user-token", std::move(host), std::string(kBridgeUrl),
        engine::EngineEnvironment{services_, &clock_, dir_->path() / "locks"});
    ASSERT_TRUE(opened.has_value()) << opened.error().code();
    engine_.emplace(std::move(*opened));
    opened_hook();
  }
  // What a fixture adds to every new engine.
  virtual void opened_hook() {}

  engine::Engine& e() { return *engine_; }
  engine::testing::FakeNativeHost& host() { return *host_; }
  ScriptedServices& services() { return *services_; }
  support::FakeClock& clock() { return clock_; }

  // One command of its own that edits the conversation state.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    auto done = store::execute_command<void>(*engine_->collab, "seed-" + std::to_string(++seeds_), std::nullopt,
                                             std::string("[null,\"seed\"]"),
                                             [&](lab_state::LabState& state) -> store::StoreResult<void> {
                                               edit(state);
                                               return {};
                                             });
    ASSERT_TRUE(done.has_value());
  }
  lab_state::LabState state() { return *store::read_lab_state(*engine_->collab); }

  static lab_state::AgentInstance instance(std::string id) {
    lab_state::AgentInstance out;
    out.instance_id = std::move(id);
    out.version = 1;
    out.label = "Coordinator";
    out.runtime = *vocab::AgentRuntime::parse("codex");
    out.model = "gpt-test";
    return out;
  }

  // The coordinator instance selected, native configuration and model calls
  // granted.
  void seed_coordinator(std::optional<std::string> session_id = std::nullopt) {
    seed([&](lab_state::LabState& s) {
      s.instances.insert_or_assign(std::string(kCoordinator), instance(std::string(kCoordinator)));
      s.coordinator = lab_state::Coordinator{std::string(kCoordinator), session_id};
      s.authorization.configured = true;
      s.authorization.native_config = true;
      s.authorization.model_calls = true;
    });
  }

  std::optional<application::SessionRecord> session_record(std::string_view session_id) {
    auto read = application::sqlite::read_session_record(engine_->task_app->store.connection, "proj", session_id);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }

  // The coordinator's session launched, then its process gone (no live
  // session left): answers the session id, with its attempt in `attempt`.
  // With `identified` the agent's native identity "native-1" was confirmed.
  std::string lost_session(bool identified, std::string* attempt = nullptr) {
    EXPECT_TRUE(engine::lifecycle::launch_coordinator(*engine_, std::nullopt, false).has_value());
    const std::string sid = *state().coordinator->session_id;
    const std::string launched = host_->open_requests.back().attempt_id;
    if (attempt) *attempt = launched;
    if (identified) {
      const auto record = session_record(sid);
      const application::SessionIdentity identity{"proj", sid, "inst-c", "codex", record->intent.private_state_dir,
                                                  "native-1"};
      EXPECT_TRUE(engine::write_session_record(*engine_, launched + "-created", sid,
                                               application::session_command::ConfirmCreated{identity, launched,
                                                                                            "fake-agent 1.0.0"},
                                               false)
                      .has_value());
    }
    engine_->live_sessions.clear();
    return sid;
  }
  void close_attempt(const std::string& sid, const std::string& attempt) {
    EXPECT_TRUE(engine::write_session_record(*engine_, attempt + "-closed", sid,
                                             application::session_command::CloseAttempt{attempt, "the process ended"},
                                             false)
                    .has_value());
  }

  // The task store's session command ids, in the order they were applied.
  std::vector<std::string> session_commands() {
    auto rows = engine_->task_app->store.connection.query_all<std::string>(
        "SELECT id FROM session_commands ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  bool has_command(std::string_view id) {
    auto rows = engine_->collab->connection.query_all<std::string>("SELECT id FROM lab_commands");
    return rows && std::ranges::find(*rows, id) != rows->end();
  }

 private:
  std::unique_ptr<korvelin::test::TempDir> dir_;
  support::FakeClock clock_;
  std::shared_ptr<ScriptedServices> services_ = std::make_shared<ScriptedServices>();
  engine::testing::FakeNativeHost* host_ = nullptr;
  std::optional<engine::Engine> engine_;
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
