#pragma once
// The user's stops, answers and settings on real stores: the engine of the
// shared changes' fixture with seams that record what a command asks of its
// neighbours (closes, stops of retries and parked runs, questions settled,
// bindings handed in, handoff questions) and the coordinator's key for its
// tasks.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {

// Records each call as one line ("close s1", "stop-retries c1 all", ...);
// a call whose first word is in `failures` answers that kind.
class RecordingServices final : public engine::EngineServices {
 public:
  using Bindings = std::vector<lab_state::ControlBinding>;
  using Scope = std::optional<lab_state::WireScope>;

  std::expected<bool, engine::Kind> close_owned_session(engine::Engine&, std::string_view key) override {
    KV_TRY_VOID(note("close " + std::string(key)));
    return false;
  }
  engine::Status settle_pending_compaction(engine::Engine&, std::string_view session_id, std::string_view outcome,
                                           std::string_view message) override {
    return note("compaction " + std::string(session_id) + " " + std::string(outcome) + " " + std::string(message));
  }
  engine::Status stop_retries(engine::Engine&, std::string_view command_id, const Scope& scope) override {
    return note("stop-retries " + std::string(command_id) + " " + scope_word(scope));
  }
  engine::Status settle_native_questions(engine::Engine&) override { return note("settle-questions"); }
  engine::Status park_stopped_run(engine::Engine&, std::string_view command_id, std::string_view task_id,
                                  std::string_view run_id) override {
    return note("park " + std::string(command_id) + " " + std::string(task_id) + "/" + std::string(run_id));
  }
  engine::Status fail_stalled_startup(engine::Engine&) override { return note("stalled"); }
  std::expected<Bindings, engine::Kind> control_bindings_in_scope(engine::Engine&, const Scope& scope) override {
    KV_TRY_VOID(note("state-bindings " + scope_word(scope)));
    return recorded;
  }
  std::expected<Bindings, engine::Kind> mcp_bindings_in_scope(engine::Engine&, const Scope& scope) override {
    KV_TRY_VOID(note("mcp-bindings " + scope_word(scope)));
    return mcp_calls;
  }
  engine::Status answer_native_question(engine::Engine&, std::string_view command_id, std::string_view question_id,
                                        std::string_view answer, std::optional<std::string_view> principal) override {
    return note("native-answer " + std::string(command_id) + " " + std::string(question_id) + " " +
                std::string(answer) + " " + std::string(principal.value_or("-")));
  }
  engine::Status carry_message_source(engine::Engine&, std::string_view question_id,
                                      std::string_view message_id) override {
    return note("source " + std::string(question_id) + " " + std::string(message_id));
  }
  std::expected<bool, engine::Kind> try_coordinator_handoff(engine::Engine&, std::string_view command_id,
                                                            std::uint64_t, std::optional<std::string_view> instance,
                                                            const std::vector<std::string>&,
                                                            lab_state::ControlMode) override {
    KV_TRY_VOID(note("try-handoff " + std::string(command_id) + " " + std::string(instance.value_or("-"))));
    return hand_over;
  }
  std::expected<bool, engine::Kind> handoff_required(engine::Engine&, std::optional<std::string_view> instance,
                                                     const std::vector<std::string>&,
                                                     lab_state::ControlMode) override {
    KV_TRY_VOID(note("handoff-required " + std::string(instance.value_or("-"))));
    return needs_handoff;
  }

  std::expected<std::vector<std::string>, engine::Kind> handoff_blockers(engine::Engine&) override {
    KV_TRY_VOID(note("handoff-blockers"));
    return team_blockers;
  }
  std::expected<std::vector<std::string>, engine::Kind> switch_blockers(engine::Engine&) override {
    KV_TRY_VOID(note("switch-blockers"));
    return coordinator_blockers;
  }

  static std::string scope_word(const Scope& scope) {
    if (!scope) return "all";
    if (std::holds_alternative<lab_state::wire_scope::Project>(*scope)) return "project";
    if (std::holds_alternative<lab_state::wire_scope::Coordinator>(*scope)) return "coordinator";
    const auto& run = std::get<lab_state::wire_scope::Run>(*scope);
    return run.task_id + "/" + run.run_id;
  }
  // The recorded calls whose line starts with `prefix`.
  std::vector<std::string> of(std::string_view prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
      if (call.starts_with(prefix)) found.push_back(call);
    }
    return found;
  }

  std::vector<std::string> calls;
  std::map<std::string, engine::Kind> failures;  // by the call's first word
  Bindings recorded;
  Bindings mcp_calls;
  bool hand_over = false;
  bool needs_handoff = false;
  std::vector<std::string> team_blockers;         // what the handoff blockers report
  std::vector<std::string> coordinator_blockers;  // what the switch blockers report

 private:
  engine::Status note(std::string call) {
    const std::string word = call.substr(0, call.find(' '));
    calls.push_back(std::move(call));
    const auto failure = failures.find(word);
    if (failure != failures.end()) return std::unexpected(failure->second);
    return {};
  }
};

class ControlCommandsTest : public EngineChangesFixture {
 public:
  void SetUp() override {
    EngineChangesFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    e().services = recording_;
    register_coordinator_key();
  }

  RecordingServices& recording() { return *recording_; }

 private:
  std::shared_ptr<RecordingServices> recording_ = std::make_shared<RecordingServices>();
};

}  // namespace korvelin::collab::testing
