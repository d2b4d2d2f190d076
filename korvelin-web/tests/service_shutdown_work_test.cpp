#include "korvelin-web/service/shutdown_work.hpp"

#include <gtest/gtest.h>

#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/tests/service_fakes.hpp"
#include "korvelin-web/tests/service_test_support.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
using namespace std::chrono_literals;
using korvelin::test::FakeScope;
using korvelin::test::get_file;
using korvelin::test::make_scope;
using korvelin::vocab::CollaborationErrorKind;

struct World {
  korvelin::test::TempDir dir;
  korvelin::support::FakeClock clock{1'700'000'000'000};
  std::shared_ptr<ServiceState> state = korvelin::test::make_state(dir.path(), clock);
  readiness::ReadinessRegistry registry;
  std::vector<FakeScope> scopes;

  // An accepted shutdown over the given open conversations.
  void accept(std::vector<FakeScope> open) {
    scopes = std::move(open);
    ServiceStatus status;
    for (const auto& scope : scopes) {
      ScopeEntry entry;
      entry.project_id = scope.engine->project_id();
      entry.conversation_id = scope.engine->conversation_id();
      entry.conversation_name = scope.engine->conversation_name();
      status.projects.push_back(entry);
    }
    auto locked = state->lock();
    (*locked)->status.projects = status.projects;
    (*locked)->status.shutdown = shutdown_work::new_record("service-x", "cmd-1", 5, status);
    (*locked)->status.phase = ServicePhase::Stopping;
  }
  std::vector<ScopeContext> contexts() const {
    std::vector<ScopeContext> out;
    for (const auto& scope : scopes) out.push_back(scope.context);
    return out;
  }
  std::expected<void, ServiceError> settle(bool pending = false) {
    return shutdown_work::settle(contexts(), *state, registry, pending, 0ms);
  }
  ServiceStatus status() { return *service_state::snapshot(*state); }
  ProjectClosure closure(std::size_t i = 0) { return status().shutdown->projects.at(i); }
  std::string journal() { return get_file(dir.path() / "web-lifecycle.jsonl"); }
};

struct SettleFixture : ::testing::Test, World {};

TEST_F(SettleFixture, NoOpenProjectConfirmsAtOnce) {
  accept({});
  ASSERT_TRUE(settle());
  EXPECT_EQ(status().phase, ServicePhase::ReadyToExit);
  EXPECT_EQ(status().shutdown->completed_at_ms, 1'700'000'000'000u);
  EXPECT_TRUE(status().shutdown->native_helpers_closed);
  EXPECT_NE(journal().find(R"("event":"shutdown_confirmed")"), std::string::npos);
  EXPECT_EQ(get_file(dir.path() / "web-last-shutdown.json"), records::shutdown_record_to_text(*status().shutdown));
}

// A failure the caller already met (a journal line of the request) makes the
// outcome unconfirmed however clean the rest is.
TEST_F(SettleFixture, PendingFailureMakesItUnconfirmed) {
  accept({make_scope("p1")});
  EXPECT_EQ(settle(true).error(), ServiceError::Storage);
  EXPECT_EQ(status().phase, ServicePhase::NeedsAttention);
  EXPECT_EQ(closure().error_code, "lifecycle_record_failed");
  EXPECT_EQ(closure().closure, "confirmed");
  EXPECT_NE(journal().find(R"("event":"shutdown_unconfirmed")"), std::string::npos);
  EXPECT_NE(get_file(dir.path() / "web-last-shutdown.json").find("lifecycle_record_failed"), std::string::npos)
      << "the file tells the next start why";
}

TEST_F(SettleFixture, ClosureOutcomes) {
  struct Case {
    const char* name;
    std::function<void(korvelin::test::FakeEngine&)> setup;
    ProjectClosure expected;
  };
  auto closure_of = [](std::string closure, std::optional<std::string> code, bool paused, bool reconcile = false) {
    ProjectClosure c;
    c.project_id = "p1";
    c.conversation_name = "对话 default";
    c.paused = paused;
    c.closure = std::move(closure);
    c.error_code = std::move(code);
    c.result_reconciliation_required = reconcile;
    return c;
  };
  const Case cases[] = {
      {"clean", [](korvelin::test::FakeEngine&) {}, closure_of("confirmed", std::nullopt, true)},
      {"user-paused before", [](korvelin::test::FakeEngine& e) { e.lab.paused = true; }, closure_of("confirmed", std::nullopt, true)},
      {"pause not recorded, then closed",
       [](korvelin::test::FakeEngine& e) { e.record_pause_error = CollaborationErrorKind::Storage; },
       closure_of("confirmed", std::nullopt, true)},
      {"agents not closed",
       [](korvelin::test::FakeEngine& e) {
         e.record_pause_error = CollaborationErrorKind::Storage;
         e.pause_error = CollaborationErrorKind::Busy;
       },
       closure_of("unconfirmed", "native_shutdown_unconfirmed", false)},
      {"live work left",
       [](korvelin::test::FakeEngine& e) {
         e.turns = {"running"};
         e.live_work_after_pause = true;
       },
       closure_of("unconfirmed", "session_reconciliation_required", true, true)},
  };
  for (const Case& c : cases) {
    World w;
    w.accept({make_scope("p1")});
    c.setup(*w.scopes[0].engine);
    (void)w.settle();
    EXPECT_EQ(w.closure(), c.expected) << c.name;
    const bool clean = c.expected.closure == "confirmed";
    EXPECT_EQ(w.status().phase, clean ? ServicePhase::ReadyToExit : ServicePhase::NeedsAttention) << c.name;
  }
}

// A probe still open leaves the closure unconfirmed; a retry once it ended
// confirms without closing the agents again.
TEST_F(SettleFixture, ReadinessProbeThenRetry) {
  accept({make_scope("p1")});
  ASSERT_TRUE(registry.add_probe("readiness-control-1", readiness::ProbeEntry{"p1", "default", "inst"}));
  ASSERT_TRUE(settle());
  EXPECT_EQ(status().phase, ServicePhase::NeedsAttention);
  EXPECT_FALSE(status().shutdown->native_helpers_closed);
  EXPECT_FALSE(closure().readiness_closed);
  EXPECT_EQ(closure().error_code, "readiness_shutdown_unconfirmed");
  EXPECT_EQ(closure().closure, "confirmed");
  EXPECT_EQ(status().projects[0].readiness_active, 1u);
  EXPECT_EQ(scopes[0].engine->pause_calls, 1);

  registry.remove_probe("readiness-control-1");
  (*state->lock())->status.phase = ServicePhase::Stopping;
  ASSERT_TRUE(settle());
  EXPECT_EQ(status().phase, ServicePhase::ReadyToExit);
  EXPECT_TRUE(closure().readiness_closed);
  EXPECT_FALSE(closure().error_code);
  EXPECT_EQ(scopes[0].engine->pause_calls, 1) << "a confirmed closure is not closed again";
}

TEST_F(SettleFixture, ActiveTurnAloneDoesNotBlockConfirmation) {
  accept({make_scope("p1")});
  scopes[0].engine->turns = {"running", "reconcile"};
  scopes[0].engine->keep_turns_after_pause = true;
  ASSERT_TRUE(settle());
  EXPECT_TRUE(closure().result_reconciliation_required);
  EXPECT_EQ(closure().closure, "confirmed");
  EXPECT_EQ(status().projects[0].active_turns, 1u) << "a turn to reconcile is not counted";
  EXPECT_EQ(status().projects[0].control, "paused");
  EXPECT_EQ(status().phase, ServicePhase::ReadyToExit);
}

TEST_F(SettleFixture, FailuresThatAnswerAtOnce) {
  // An open conversation without a closure: answered at once, nothing written.
  accept({make_scope("p1")});
  scopes.push_back(make_scope("p2"));
  EXPECT_EQ(settle().error(), ServiceError::Storage);
  EXPECT_EQ(status().phase, ServicePhase::Stopping);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "web-last-shutdown.json"));
  EXPECT_EQ(journal(), "");

  // No shutdown record at all.
  (*state->lock())->status.shutdown.reset();
  EXPECT_EQ(settle().error(), ServiceError::Storage);
}

// A poisoned engine or a record that cannot be written never stops the work:
// the other conversations close, and the outcome is unconfirmed.
TEST_F(SettleFixture, FailuresThatNeverStopTheWork) {
  accept({make_scope("p1"), make_scope("p2")});
  scopes[0].context.engine->poison();
  EXPECT_EQ(settle().error(), ServiceError::Storage);
  EXPECT_EQ(status().phase, ServicePhase::NeedsAttention);
  EXPECT_EQ(closure(0).closure, "pending");
  EXPECT_EQ(closure(0).error_code, "lifecycle_record_failed");
  EXPECT_EQ(closure(1).closure, "confirmed");
  EXPECT_EQ(scopes[1].engine->pause_calls, 1);

  World w;
  w.accept({make_scope("p1")});
  std::filesystem::create_directory(w.dir.path() / "web-last-shutdown.json");
  EXPECT_EQ(w.settle().error(), ServiceError::Storage);
  EXPECT_EQ(w.status().phase, ServicePhase::NeedsAttention);
  EXPECT_EQ(w.closure().closure, "confirmed");
  EXPECT_EQ(w.closure().error_code, "lifecycle_record_failed");
}

TEST_F(SettleFixture, PauseAllProcessesEveryContext) {
  scopes = {make_scope("p1"), make_scope("p2"), make_scope("p3")};
  scopes[0].context.engine->poison();
  scopes[1].engine->record_pause_error = CollaborationErrorKind::Busy;
  EXPECT_EQ(shutdown_work::pause_all(contexts()).error(), ServiceError::Storage) << "the first failure";
  EXPECT_EQ(scopes[1].engine->record_pause_calls, 1);
  EXPECT_EQ(scopes[2].engine->record_pause_calls, 1);
  EXPECT_TRUE(scopes[2].engine->lab.paused);
}

}  // namespace
