#pragma once
// The engine fixture for the user's commands: a fake clock, seams that
// record what the commands hand on (closes, live model settings, handoff
// questions) and answer as a test scripts them, a host that can refuse the
// coordinator role, and reads of the messages.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_fixture.hpp"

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

class UserCommandsFixture : public EngineFixture {
 protected:
  void SetUp() override {
    auto made = std::make_unique<SelectiveHost>();
    host_ = made.get();
    open_engine(std::move(made), services_, true);
  }

  UserCommandServices& services() { return *services_; }
  SelectiveHost& host() { return *host_; }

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
    engine::LiveSession& session = e().live_sessions[key];
    session.role = coordinator ? engine::kCoordinatorRole : 0;
    session.attempt_id = "attempt-" + key;
    session.run_configuration.instance = instance(std::move(instance_id));
    attach_channel(session, key);
    return session;
  }

 private:
  std::shared_ptr<UserCommandServices> services_ = std::make_shared<UserCommandServices>();
  SelectiveHost* host_ = nullptr;
};

}  // namespace korvelin::collab::testing
