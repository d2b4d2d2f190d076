#pragma once
// The engine fixture for the engine's shared operations: live sessions of
// an instance in a role, and seams that count the closes asked of them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/tests/engine_fixture.hpp"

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

class EngineChangesFixture : public EngineFixture {
 public:
  void SetUp() override { open_engine(std::make_unique<engine::testing::FakeNativeHost>(), services_, false); }

  ClosingServices& services() { return *services_; }

  // A live session of the instance in the table.
  engine::LiveSession& live(const std::string& key, std::uint8_t role, std::string instance = "inst-c") {
    engine::LiveSession& session = e().live_sessions[key];
    session.role = role;
    session.attempt_id = "attempt-" + key;
    session.run_configuration.instance.instance_id = std::move(instance);
    return session;
  }
  // The same with a running turn, if any, and a fake channel.
  engine::LiveSession& session(const std::string& key, std::uint8_t role,
                               std::optional<std::string> turn = std::nullopt) {
    engine::LiveSession& live_session = live(key, role);
    live_session.active_turn = std::move(turn);
    attach_channel(live_session, key);
    return live_session;
  }

 private:
  std::shared_ptr<ClosingServices> services_ = std::make_shared<ClosingServices>();
};

}  // namespace korvelin::collab::testing
