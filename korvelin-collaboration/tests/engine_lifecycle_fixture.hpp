#pragma once
// The engine fixture for the coordinator's launch, its blockers, its input
// and its recovery: a fake clock, a coordinator instance selected and
// authorized by a seed command, and seams whose answers the test scripts and
// whose calls it reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_fixture.hpp"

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

class LifecycleFixture : public EngineFixture {
 public:
  static constexpr std::string_view kCoordinator = "inst-c";

  void SetUp() override { reset(); }

  // A new world: a new temporary directory, host, seams and engine, for one
  // row of a table.
  void reset() {
    services_ = std::make_shared<ScriptedServices>();
    open_engine(std::make_unique<engine::testing::FakeNativeHost>(), services_, true);
    ASSERT_FALSE(HasFatalFailure());
    opened_hook();
  }
  // What a fixture adds to every new engine.
  virtual void opened_hook() {}

  ScriptedServices& services() { return *services_; }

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
    auto read = application::sqlite::read_session_record(e().task_app->store.connection, "proj", session_id);
    EXPECT_TRUE(read.has_value());
    return read ? *read : std::nullopt;
  }

  // The agent's native identity "native-1" confirmed for the coordinator's
  // session `sid` started under `attempt`.
  bool confirm_created(const std::string& sid, const std::string& attempt) {
    const auto record = session_record(sid);
    const application::SessionIdentity identity{"proj", sid, "inst-c", "codex", record->intent.private_state_dir,
                                                "native-1"};
    return engine::write_session_record(
               e(), attempt + "-created", sid,
               application::session_command::ConfirmCreated{identity, attempt, "fake-agent 1.0.0"}, false)
        .has_value();
  }

  // The coordinator's session launched, then its process gone (no live
  // session left): answers the session id, with its attempt in `attempt`.
  // With `identified` the agent's native identity "native-1" was confirmed.
  std::string lost_session(bool identified, std::string* attempt = nullptr) {
    EXPECT_TRUE(engine::lifecycle::launch_coordinator(e(), std::nullopt, false).has_value());
    const std::string sid = *state().coordinator->session_id;
    const std::string launched = host().open_requests.back().attempt_id;
    if (attempt) *attempt = launched;
    if (identified) {
      EXPECT_TRUE(confirm_created(sid, launched));
    }
    e().live_sessions.clear();
    return sid;
  }
  void close_attempt(const std::string& sid, const std::string& attempt) {
    EXPECT_TRUE(engine::write_session_record(e(), attempt + "-closed", sid,
                                             application::session_command::CloseAttempt{attempt, "the process ended"},
                                             false)
                    .has_value());
  }

  // The task store's session command ids, in the order they were applied.
  std::vector<std::string> session_commands() {
    auto rows = e().task_app->store.connection.query_all<std::string>(
        "SELECT id FROM session_commands ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  bool has_command(std::string_view id) {
    auto rows = collab().connection.query_all<std::string>("SELECT id FROM lab_commands");
    return rows && std::ranges::find(*rows, id) != rows->end();
  }

 private:
  std::shared_ptr<ScriptedServices> services_ = std::make_shared<ScriptedServices>();
};

}  // namespace korvelin::collab::testing
