#pragma once
// An engine opened on real stores in a temporary directory with the fake
// host, for the user's commands: seams that record what the commands hand
// on (closes, live model settings, handoff questions) and answer as a test
// scripts them, and small helpers to read the journal and the messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {

using Kind = vocab::CollaborationErrorKind;

struct ModelSettingsCall {
  std::string command_id;
  std::string instance_id;
  std::vector<std::string> changed;
  lab_state::AgentInstance saved;
  std::vector<lab_state::RestartTarget> targets;
};

class UserCommandServices final : public engine::EngineServices {
 public:
  std::expected<bool, Kind> close_owned_session(engine::Engine& engine, std::string_view key) override {
    closed.emplace_back(key);
    if (close_failure) return std::unexpected(*close_failure);
    engine.live_sessions.at(std::string(key)).process_closed = true;
    return false;
  }
  engine::Status apply_model_settings(engine::Engine&, std::string_view command_id, std::string_view instance_id,
                                      const std::vector<std::string>& changed, const lab_state::AgentInstance& saved,
                                      const std::vector<lab_state::RestartTarget>& targets) override {
    model_settings.push_back({std::string(command_id), std::string(instance_id), changed, saved, targets});
    if (model_settings_failure) return std::unexpected(*model_settings_failure);
    return {};
  }
  std::expected<bool, Kind> try_coordinator_handoff(engine::Engine&, std::string_view, std::uint64_t,
                                                    std::optional<std::string_view>, const std::vector<std::string>&,
                                                    lab_state::ControlMode) override {
    ++handoff_tries;
    return hand_over;
  }
  std::expected<std::vector<std::string>, Kind> handoff_blockers(engine::Engine&) override {
    ++handoff_blocker_asks;
    return handoff_blocker_texts;
  }
  std::expected<std::vector<std::string>, Kind> switch_blockers(engine::Engine&) override {
    ++switch_blocker_asks;
    return switch_blocker_texts;
  }
  std::expected<std::map<std::string, std::uint64_t>, Kind> queued_runs_by_id(engine::Engine&) override {
    if (queued_failure) return std::unexpected(*queued_failure);
    return queued;
  }

  std::vector<std::string> closed;
  std::optional<Kind> close_failure;
  std::vector<ModelSettingsCall> model_settings;
  std::optional<Kind> model_settings_failure;
  bool hand_over = false;
  int handoff_tries = 0;
  std::vector<std::string> handoff_blocker_texts;
  int handoff_blocker_asks = 0;
  std::vector<std::string> switch_blocker_texts;
  int switch_blocker_asks = 0;
  std::map<std::string, std::uint64_t> queued;
  std::optional<Kind> queued_failure;
};

// A fake host that refuses the coordinator role to the instances listed.
class SelectiveHost final : public engine::testing::FakeNativeHost {
 public:
  std::set<std::string> no_coordinator;
  std::set<std::string> no_fine_mode;
  bool supports_lab_tools(const lab_state::AgentInstance& instance) override {
    FakeNativeHost::supports_lab_tools(instance);
    return !no_coordinator.contains(instance.instance_id);
  }
  bool supports_control_mode(const lab_state::AgentInstance& instance, lab_state::ControlMode mode) override {
    FakeNativeHost::supports_control_mode(instance, mode);
    return !(mode == lab_state::ControlMode::Fine && no_fine_mode.contains(instance.instance_id));
  }
};

class UserCommandsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace stdfs = std::filesystem;
    const stdfs::path workspace = dir_.path() / "work";
    const stdfs::path private_dir = dir_.path() / "private";
    const stdfs::path locks = dir_.path() / "locks";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", locks);
    ASSERT_TRUE(owner.has_value());
    auto made = std::make_unique<SelectiveHost>();
    host_ = made.get();
    auto opened = engine::Engine::open(*owner, {"proj", "Project", workspace.native(), private_dir.native()},
                                       {"proj", "default", "Talk"}, "user-token", std::move(made),
                                       "http://127.0.0.1:9/api/bridge/v1",
                                       engine::EngineEnvironment{services_, &clock_, locks});
    ASSERT_TRUE(opened.has_value()) << opened.error().debug_text();
    engine_.emplace(std::move(*opened));
  }

  engine::Engine& e() { return *engine_; }
  UserCommandServices& services() { return *services_; }
  SelectiveHost& host() { return *host_; }
  store::CollaborationStore& collab() { return *engine_->collab; }

  lab_state::LabState state() { return *store::read_lab_state(collab()); }
  std::uint64_t version() { return state().version; }

  // One command of its own that edits the document.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    const store::Change<void> change = [&](lab_state::LabState& s) -> store::StoreResult<void> {
      edit(s);
      return {};
    };
    const auto done = store::execute_command<void>(collab(), "seed-" + std::to_string(++seeds_), std::nullopt,
                                                   std::string("[null,\"seed\"]"), change);
    ASSERT_TRUE(done.has_value());
  }

  std::optional<std::string> request_of(std::string_view command_id) {
    auto row = collab().connection.query_optional<std::string>("SELECT request FROM lab_commands WHERE id=?1",
                                                               command_id);
    EXPECT_TRUE(row.has_value());
    return row.value_or(std::nullopt);
  }
  std::int64_t command_count() {
    return collab().connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands").value_or(-1);
  }

  std::vector<lab_state::ChatMessage> messages() {
    auto page = store::messages_after(collab(), std::nullopt, std::nullopt, store::kMaxMessagePage);
    EXPECT_TRUE(page.has_value());
    return page ? page->messages : std::vector<lab_state::ChatMessage>{};
  }

  // The messages the Lab wrote, in order.
  std::vector<lab_state::ChatMessage> notices() {
    std::vector<lab_state::ChatMessage> found;
    for (const lab_state::ChatMessage& message : messages()) {
      if (message.author == lab_state::MessageRole::lab) found.push_back(message);
    }
    return found;
  }

  static lab_state::AgentInstance instance(std::string id, std::string label = "Agent",
                                           std::optional<std::string> model = std::nullopt,
                                           vocab::AgentRuntime runtime = vocab::AgentRuntime::codex()) {
    lab_state::AgentInstance made;
    made.instance_id = std::move(id);
    made.label = std::move(label);
    made.model = std::move(model);
    made.runtime = std::move(runtime);
    return made;
  }

  // A live session of the instance in the engine's table, with a fake
  // channel whose calls go to the host's log.
  engine::LiveSession& live(const std::string& key, std::string instance_id, bool coordinator = true) {
    engine::LiveSession& session = engine_->live_sessions[key];
    session.role = coordinator ? engine::kCoordinatorRole : 0;
    session.attempt_id = "attempt-" + key;
    session.run_configuration.instance = instance(std::move(instance_id));
    auto channel = std::make_unique<engine::testing::FakeNativeChannel>(host_->log, key);
    channels_[key] = channel.get();
    session.channel = std::move(channel);
    return session;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) { return *channels_.at(key); }

 private:
  korvelin::test::TempDir dir_;
  support::FakeClock clock_;
  std::shared_ptr<UserCommandServices> services_ = std::make_shared<UserCommandServices>();
  SelectiveHost* host_ = nullptr;
  std::optional<engine::Engine> engine_;
  std::map<std::string, engine::testing::FakeNativeChannel*> channels_;
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
