#pragma once
// An engine opened on real stores in a temporary directory with the fake
// agent host, a fake clock and seams that record their calls in order, for
// the tests of the pump, its scheduling step and the coordinator's step.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {

using engine::Engine;
using engine::Kind;
using engine::Status;

// Records the seams of a pump pass in call order; a seam named in
// `failures` answers its kind.
class PumpServices : public engine::EngineServices {
 public:
  std::vector<std::string> calls;
  std::map<std::string, Kind> failures;
  std::vector<std::string> turns_started;  // session keys given to start_turn
  std::vector<engine::ChannelEvent> handled;
  std::optional<Kind> event_failure;  // the native event handler fails with it
  std::map<std::string, bool> closing;  // close_owned_session answers "still closing"
  std::optional<std::string> resumed_key;
  bool named_by_recovery = false;
  std::optional<std::string> launch_blocked;
  bool restart_pending = false;
  bool gathering = false;
  std::optional<std::string> budget_blocked;
  std::vector<engine::QueuedRun> queued_runs;
  std::map<std::string, std::string> run_blockers;  // run id -> run-start blocker
  std::function<std::expected<engine::AssignmentLaunch, Kind>(Engine&, const lab_state::WorkerAssignment&)> launch;

  Status note(std::string name) {
    calls.push_back(name);
    const auto failure = failures.find(name);
    if (failure != failures.end()) return std::unexpected(failure->second);
    return {};
  }
  template <class T>
  std::expected<T, Kind> answer(std::string name, T value) {
    KV_TRY_VOID(note(std::move(name)));
    return value;
  }
  // The calls of the names given, in order, others left out.
  std::vector<std::string> only(const std::vector<std::string>& names) const {
    std::vector<std::string> kept;
    for (const std::string& call : calls) {
      if (std::ranges::find(names, call) != names.end()) kept.push_back(call);
    }
    return kept;
  }
  std::size_t count(std::string_view name) const { return std::ranges::count(calls, name); }

  Status start_turn(Engine&, std::string_view key) override {
    turns_started.emplace_back(key);
    return note("start_turn");
  }
  Status handle_native_event(Engine&, std::string_view, const engine::ChannelEvent& event) override {
    calls.emplace_back("handle_native_event");
    if (event_failure) return std::unexpected(*event_failure);
    handled.push_back(event);
    return {};
  }
  Status run_side_question(Engine&, std::string_view, std::string_view, const engine::ChannelEvent&) override {
    return note("run_side_question");
  }
  std::expected<std::optional<std::string>, Kind> resume_session_for_coordinator(Engine&, std::string_view,
                                                                                 bool) override {
    return answer("resume_session_for_coordinator", resumed_key);
  }
  std::expected<bool, Kind> close_owned_session(Engine&, std::string_view key) override {
    const auto still = closing.find(std::string(key));
    return answer("close_owned_session", still != closing.end() && still->second);
  }
  Status record_attempt_observations(Engine&, std::string_view) override {
    return note("record_attempt_observations");
  }
  Status record_native_model_menu(Engine&, std::string_view) override { return note("record_native_model_menu"); }
  Status settle_pending_compaction(Engine&, std::string_view, std::string_view outcome,
                                   std::string_view message) override {
    return note("settle_pending_compaction " + std::string(outcome) + " " + std::string(message));
  }
  Status settle_early_launch_failure(Engine&, std::string_view) override {
    return note("settle_early_launch_failure");
  }
  std::expected<std::vector<engine::QueuedRun>, Kind> collect_queued_runs(Engine&) override {
    return answer("collect_queued_runs", queued_runs);
  }
  std::expected<engine::AssignmentLaunch, Kind> launch_for_assignment(
      Engine& engine, std::string_view, const lab_state::WorkerAssignment& assignment) override {
    KV_TRY_VOID(note("launch_for_assignment " + assignment.run_id));
    if (launch) return launch(engine, assignment);
    return engine::AssignmentLaunch{};
  }
  Status note_dispatch_blocker(Engine&, const lab_state::WorkerAssignment& assignment,
                               std::string_view code) override {
    return note("note_dispatch_blocker " + assignment.run_id + " " + std::string(code));
  }
  std::expected<std::optional<std::string>, Kind> run_start_check(Engine&,
                                                                  const lab_state::WorkerAssignment& assignment) override {
    const auto blocker = run_blockers.find(assignment.run_id);
    return answer("run_start_check", blocker == run_blockers.end() ? std::optional<std::string>()
                                                                      : std::optional<std::string>(blocker->second));
  }
  Status flush_feed_buffer(Engine&) override { return note("flush_feed_buffer"); }
  Status invalidate_mcp_state(Engine&) override { return note("invalidate_mcp_state"); }
  Status reconcile_independent_reviews(Engine&) override { return note("reconcile_independent_reviews"); }
  Status reconcile_session_recoveries(Engine&) override { return note("reconcile_session_recoveries"); }
  Status confirm_pending_turn_admissions(Engine&) override { return note("confirm_pending_turn_admissions"); }
  std::expected<std::size_t, Kind> post_quota_reset_notices(Engine&, std::uint64_t, std::size_t allowance) override {
    return answer("post_quota_reset_notices " + std::to_string(allowance), std::size_t{0});
  }
  Status reconcile_answer_deliveries(Engine&) override { return note("reconcile_answer_deliveries"); }
  Status settle_approval_reasons(Engine&) override { return note("settle_approval_reasons"); }
  Status expire_pending_compactions(Engine&) override { return note("expire_pending_compactions"); }
  Status check_idle_worker_tasks(Engine&) override { return note("check_idle_worker_tasks"); }
  Status fail_stalled_startup(Engine&) override { return note("fail_stalled_startup"); }
  Status resolve_mention_intents(Engine&) override { return note("resolve_mention_intents"); }
  Status drive_restarts(Engine&) override { return note("drive_restarts"); }
  Status sweep_worker_progress(Engine&) override { return note("sweep_worker_progress"); }
  Status process_stop_messages(Engine&) override { return note("process_stop_messages"); }
  Status refresh_idle_sessions(Engine&) override { return note("refresh_idle_sessions"); }
  Status check_stalls(Engine&) override { return note("check_stalls"); }
  Status advance_coordinator_retry(Engine&) override { return note("advance_coordinator_retry"); }
  Status advance_turn_errors(Engine&) override { return note("advance_turn_errors"); }
  Status settle_native_questions(Engine&) override { return note("settle_native_questions"); }
  Status apply_inbox_facts(Engine&) override { return note("apply_inbox_facts"); }
  Status deliver_feedback_messages(Engine&) override { return note("deliver_feedback_messages"); }
  Status deliver_revision_messages(Engine&) override { return note("deliver_revision_messages"); }
  Status deliver_outbox_notices(Engine&) override { return note("deliver_outbox_notices"); }
  Status advance_resume_retries(Engine&) override { return note("advance_resume_retries"); }
  Status advance_summaries(Engine&) override { return note("advance_summaries"); }
  Status advance_manual_input(Engine&) override { return note("advance_manual_input"); }
  Status advance_scheduled_checks(Engine&) override { return note("advance_scheduled_checks"); }
  Status advance_rule_enforcement(Engine&) override { return note("advance_rule_enforcement"); }
  Status settle_automatic_approvals(Engine&) override { return note("settle_automatic_approvals"); }
  Status settle_fine_rule_approvals(Engine&) override { return note("settle_fine_rule_approvals"); }
  Status deliver_native_answers(Engine&) override { return note("deliver_native_answers"); }
  std::expected<bool, Kind> reported_budget_exhausted(Engine&) override {
    return answer("reported_budget_exhausted", false);
  }
  Status park_and_reattach(Engine&) override { return note("park_and_reattach"); }
  std::expected<bool, Kind> restart_pending_for(Engine&, std::string_view) override {
    return answer("restart_pending_for", restart_pending);
  }
  std::expected<bool, Kind> keep_gathering(Engine&, const engine::CoordinatorInput&,
                                           std::span<const lab_state::ChatMessage>) override {
    return answer("keep_gathering", gathering);
  }
  std::expected<std::optional<std::string>, Kind> check_turn_budget(Engine&, std::string_view) override {
    return answer("check_turn_budget", budget_blocked);
  }
  std::expected<bool, Kind> recovery_item_names(Engine&, std::string_view) override {
    return answer("recovery_item_names", named_by_recovery);
  }
  std::expected<std::optional<std::string>, Kind> launch_blocker(Engine&, const engine::RunConfiguration&,
                                                                 bool) override {
    return answer("launch_blocker", launch_blocked);
  }
};

// The names of the periodic passes in their order (the engine's own close
// of released sessions runs between the second and third).
inline const std::vector<std::string> kPeriodicPasses = {
    "expire_pending_compactions", "check_idle_worker_tasks",    "fail_stalled_startup",
    "resolve_mention_intents",    "drive_restarts",             "sweep_worker_progress",
    "process_stop_messages",      "refresh_idle_sessions",      "check_stalls",
    "advance_coordinator_retry",  "advance_turn_errors",        "settle_native_questions",
    "apply_inbox_facts",          "deliver_feedback_messages",  "deliver_revision_messages",
    "deliver_outbox_notices",     "advance_resume_retries",     "advance_summaries",
    "advance_manual_input",       "advance_scheduled_checks",   "advance_rule_enforcement"};

class PumpFixture : public ::testing::Test {
 public:
  void SetUp() override {
    namespace stdfs = std::filesystem;
    workspace_ = dir_.path() / "work";
    private_dir_ = dir_.path() / "private";
    stdfs::create_directories(workspace_);
    stdfs::create_directories(private_dir_);
    auto owner = vocab::workspace::acquire_owner_locks(workspace_, private_dir_, "proj", dir_.path() / "locks");
    ASSERT_TRUE(owner.has_value());
    auto host = std::make_unique<engine::testing::FakeNativeHost>(log_);
    host_ = host.get();
    auto opened = Engine::open(*owner, {"proj", "Project", workspace_.native(), private_dir_.native()},
                               {"proj", "default", "Talk"}, "user-token", std::move(host),
                               "http://127.0.0.1:9/api/bridge/v1",
                               engine::EngineEnvironment{services_, &clock_, dir_.path() / "locks"});
    ASSERT_TRUE(opened.has_value()) << opened.error().code();
    engine_.emplace(std::move(*opened));
    services_->calls.clear();
  }

  Engine& e() { return *engine_; }
  PumpServices& services() { return *services_; }
  engine::testing::FakeNativeHost& host() { return *host_; }
  engine::testing::CallLog& host_log() { return *log_; }
  support::FakeClock& clock() { return clock_; }
  std::filesystem::path private_dir() const { return private_dir_; }

  // One command of its own that edits the conversation state.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    auto done = store::execute_command<void>(*engine_->collab, "seed-" + std::to_string(++seeds_), std::nullopt,
                                             std::string("[null,\"seed\"]"),
                                             [&](lab_state::LabState& state) -> store::StoreResult<void> {
                                               edit(state);
                                               return {};
                                             });
    ASSERT_TRUE(done.has_value()) << done.error().code();
  }
  lab_state::LabState state() { return *store::read_lab_state(*engine_->collab); }

  // Native configuration and model calls authorized, without a turn limit.
  void authorize() {
    seed([](lab_state::LabState& state) {
      state.authorization.configured = true;
      state.authorization.native_config = true;
      state.authorization.model_calls = true;
    });
  }

  // A live session with a fake channel sharing the host's call log.
  engine::LiveSession& live(const std::string& key, std::uint8_t role = engine::kCoordinatorRole,
                            std::string instance = "inst-c") {
    engine::LiveSession& session = engine_->live_sessions[key];
    session.role = role;
    session.attempt_id = "attempt-" + key;
    session.run_configuration.instance.instance_id = std::move(instance);
    auto channel = std::make_unique<engine::testing::FakeNativeChannel>(log_, key);
    channels_[key] = channel.get();
    session.channel = std::move(channel);
    return session;
  }
  engine::testing::FakeNativeChannel& channel(const std::string& key) { return *channels_.at(key); }

 private:
  korvelin::test::TempDir dir_;
  std::filesystem::path workspace_, private_dir_;
  support::FakeClock clock_;
  std::shared_ptr<engine::testing::CallLog> log_ = std::make_shared<engine::testing::CallLog>();
  engine::testing::FakeNativeHost* host_ = nullptr;
  std::shared_ptr<PumpServices> services_ = std::make_shared<PumpServices>();
  std::map<std::string, engine::testing::FakeNativeChannel*> channels_;
  std::optional<Engine> engine_;
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
