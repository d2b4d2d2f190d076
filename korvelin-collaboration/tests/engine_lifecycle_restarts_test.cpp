// Restarts of the coordinator's process on real stores with the fake agent
// host: the request's states row by row (what each pass records and what it
// asks of the close and resume operations), the stale marker targets, the
// confirmation of a resumed session and the turn-start check.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_restarts_fixture.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using lab_state::RestartState;
using lab_state::RestartWhen;
using testing::kRestartId;
using testing::kRevision;
namespace lifecycle = engine::lifecycle;
namespace texts = engine::lifecycle::restart_texts;

class RestartsTest : public testing::RestartsFixture {};

// One row of the request's state table: the session and request as the
// row finds them, and what one pass leaves.
struct Row {
  const char* name;
  bool identified;
  RestartState from;
  RestartWhen when;
  std::function<void(RestartsTest&)> arrange;
  RestartState to;
  std::optional<std::string> reason;
  std::vector<std::string> calls;  // of the close and resume operations
};

TEST_F(RestartsTest, EachStateMovesAsItsTableRowSays) {
  const std::string close_failed = std::string(texts::close_failed_prefix) +
                                   std::string(Kind(Kind::Busy).message()) + std::string(texts::close_failed_suffix);
  const std::string resume_failed = std::string(texts::resume_failed_prefix) +
                                    std::string(Kind(Kind::Storage).message()) +
                                    std::string(texts::resume_failed_suffix);
  const std::vector<Row> rows = {
      {"scheduled, process gone", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.e().live_sessions.clear(); }, RestartState::Deferred, std::string(texts::process_gone),
       {}},
      {"scheduled, process replaced", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.session().attempt_id = "attempt-other"; }, RestartState::Deferred,
       std::string(texts::process_gone), {}},
      {"scheduled, outcome unconfirmed", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.session().outcome_unconfirmed = true; }, RestartState::ReconciliationRequired,
       std::string(texts::outcome_unconfirmed), {}},
      {"scheduled, configuration changed again", true, RestartState::Scheduled, RestartWhen::AfterTurn,
       [](RestartsTest& t) {
         t.seed([](lab_state::LabState& s) { s.restart_markers.begin()->second.revision = kRevision + 1; });
       },
       RestartState::Blocked, std::string(texts::settings_changed_again), {}},
      {"scheduled, engine stopping", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.e().stopping = true; }, RestartState::Blocked,
       std::string(lifecycle::blocker_texts::stopping), {}},
      {"scheduled, no longer the coordinator's session", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.seed([](lab_state::LabState& s) { s.coordinator->session_id = "session-other"; }); },
       RestartState::Blocked, std::string(texts::not_current_coordinator), {}},
      {"scheduled, resumed session keeps its model", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.host().resume_error = Kind::ResumeModelChanged; }, RestartState::Blocked,
       std::string(texts::resume_model_changed), {}},
      {"scheduled, input taken without identity", false, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.insert_active_turn(); }, RestartState::Blocked,
       std::string(lifecycle::blocker_texts::identity_unconfirmed), {}},
      {"scheduled, session ending", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) { t.session().ending = true; }, RestartState::Scheduled, std::nullopt, {}},
      {"scheduled, session busy", true, RestartState::Scheduled, RestartWhen::AfterTurn,
       [](RestartsTest& t) { t.session().active_turn = "turn-1"; }, RestartState::Scheduled, std::nullopt, {}},
      {"scheduled after the turn, conversation paused", true, RestartState::Scheduled, RestartWhen::AfterTurn,
       [](RestartsTest& t) { t.seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; }); },
       RestartState::Scheduled, std::nullopt, {}},
      {"scheduled now, conversation paused", true, RestartState::Scheduled, RestartWhen::Now,
       [](RestartsTest& t) {
         t.seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
         t.restarts().close_waits = true;
       },
       RestartState::Restarting, std::nullopt, {"close"}},
      {"restarting, close fails", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) { t.restarts().close_error = Kind::Busy; }, RestartState::ReconciliationRequired,
       close_failed, {"close"}},
      {"restarting, close still waiting", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) { t.restarts().close_waits = true; }, RestartState::Restarting, std::nullopt, {"close"}},
      {"restarting, outcome unconfirmed and no close under way", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) { t.session().outcome_unconfirmed = true; }, RestartState::ReconciliationRequired,
       std::string(texts::outcome_unconfirmed), {}},
      {"restarting, closed with a turn still active", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) {
         t.session().process_closed = true;
         t.insert_active_turn();
       },
       RestartState::ReconciliationRequired, std::string(texts::turn_unknown), {}},
      {"restarting, closed and a blocker applies now", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) {
         t.session().process_closed = true;
         t.seed([](lab_state::LabState& s) { s.authorization.model_calls = false; });
       },
       RestartState::Blocked,
       std::string(lifecycle::blocker_texts::not_authorized) + std::string(texts::blocked_after_close), {}},
      {"restarting, closed, the pass's start is spent", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) {
         t.session().process_closed = true;
         t.restarts().resume_error = Kind::Busy;
       },
       RestartState::Restarting, std::nullopt, {"resume"}},
      {"restarting, closed, the resume fails", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) {
         t.session().process_closed = true;
         t.restarts().resume_error = Kind::Storage;
       },
       RestartState::Failed, resume_failed, {"resume"}},
      {"restarting, closed, resumed and not yet started", true, RestartState::Restarting, RestartWhen::Now,
       [](RestartsTest& t) { t.session().process_closed = true; }, RestartState::Restarting, std::nullopt,
       {"resume"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    run_coordinator(row.identified);
    seed_request(row.from, row.when);
    row.arrange(*this);
    const auto driven = lifecycle::drive_restarts(e());
    ASSERT_TRUE(driven.has_value()) << driven.error().code();
    const lab_state::RestartRequest after = request();
    EXPECT_EQ(after.state, row.to);
    EXPECT_EQ(after.reason, row.reason);
    std::vector<std::string> calls;
    for (const std::string& call : restarts().restart_calls) calls.push_back(call.substr(0, call.find(' ')));
    EXPECT_EQ(calls, row.calls);
    EXPECT_EQ(host().open_requests.size(), 1u) << "no second process";
  }
}

TEST_F(RestartsTest, RowsOfAStartedProcess) {
  struct StartedRow {
    const char* name;
    std::function<void(RestartsTest&)> arrange;
    RestartState to;
    std::optional<std::string> reason;
  };
  const std::vector<StartedRow> rows = {
      {"new process gone", [](RestartsTest& t) { t.e().live_sessions.clear(); }, RestartState::Failed,
       std::string(texts::new_process_gone)},
      {"new process replaced", [](RestartsTest& t) { t.session().attempt_id = "attempt-other"; },
       RestartState::Failed, std::string(texts::new_process_gone)},
      {"new process closed", [](RestartsTest& t) { t.session().process_closed = true; }, RestartState::Failed,
       std::string(texts::new_process_gone)},
      {"new session unconfirmed", [](RestartsTest& t) { t.session().outcome_unconfirmed = true; },
       RestartState::ReconciliationRequired, std::string(texts::new_outcome_unconfirmed)},
      {"new session not started yet", [](RestartsTest& t) { t.session().native_started = false; },
       RestartState::Restarting, std::string("kept")},
      {"an automatic resume retry covers it",
       [](RestartsTest& t) {
         t.session().outcome_unconfirmed = true;
         t.seed([&](lab_state::LabState& s) {
           lab_state::SessionResumeRetry retry;
           retry.instance_id = std::string(kCoordinator);
           retry.failed_attempt_id = t.attempt_;
           retry.attempts = 1;
           s.session_resume_retries.insert_or_assign(t.sid_, retry);
         });
       },
       RestartState::Restarting, std::string("kept")},
      {"new native session started", [](RestartsTest&) {}, RestartState::Resumed, std::string("kept")},
  };
  for (const StartedRow& row : rows) {
    SCOPED_TRACE(row.name);
    reset();
    run_coordinator(true);
    // The live process is the restart's new one.
    seed_request(RestartState::Restarting, RestartWhen::Now, attempt_);
    seed([](lab_state::LabState& s) { s.restarts.begin()->second.reason = "kept"; });
    row.arrange(*this);
    const auto driven = lifecycle::drive_restarts(e());
    ASSERT_TRUE(driven.has_value()) << driven.error().code();
    const lab_state::RestartRequest after = request();
    EXPECT_EQ(after.state, row.to);
    EXPECT_EQ(after.reason, row.reason);
    if (row.to == RestartState::Resumed) {
      EXPECT_EQ(after.native_session_id, "native-1");
    }
    EXPECT_TRUE(restarts().restart_calls.empty());
  }
}

TEST_F(RestartsTest, AScheduledRestartClosesResumesAndConfirms) {
  run_coordinator(true);
  seed_request(RestartState::Scheduled);
  restarts().resumed_native_started = true;
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  // Closed, resumed under the same session and confirmed in the same pass.
  EXPECT_EQ(restarts().restart_calls, (std::vector<std::string>{"close " + sid_, "resume " + sid_}));
  const auto after = request();
  EXPECT_EQ(after.state, RestartState::Resumed);
  EXPECT_EQ(after.new_attempt_id, "attempt-resumed");
  EXPECT_FALSE(after.fresh_process);
  EXPECT_EQ(after.native_session_id, "native-1");
  EXPECT_EQ(after.reason, std::nullopt);
  // Each step is its own command: restarting, restarting with the new
  // attempt, resumed; the marker's target is pruned on the next pass.
  auto rows = e().collab->connection.query_all<std::string>(
      "SELECT request FROM lab_commands WHERE id LIKE 'restart-progress-%' ORDER BY rowid");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::string>{R"([null,["inst-c","restart-1","restarting"]])",
                                             R"([null,["inst-c","restart-1","restarting"]])",
                                             R"([null,["inst-c","restart-1","resumed"]])"}));
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  EXPECT_TRUE(state().restart_markers.empty());
  EXPECT_EQ(request().state, RestartState::Resumed);
}

TEST_F(RestartsTest, ASessionWithoutConversationStartsAgainAsANewProcess) {
  run_coordinator(false);
  seed_request(RestartState::Scheduled);
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  ASSERT_EQ(host().open_requests.size(), 2u);
  const engine::NativeLaunchRequest& relaunch = host().open_requests.back();
  EXPECT_EQ(relaunch.session_id, sid_);  // the same Lab session
  EXPECT_NE(relaunch.attempt_id, attempt_);
  const auto after = request();
  EXPECT_EQ(after.state, RestartState::Restarting);
  EXPECT_TRUE(after.fresh_process);
  EXPECT_EQ(after.new_attempt_id, relaunch.attempt_id);
  EXPECT_EQ(after.reason, std::string(texts::fresh_started));
  EXPECT_EQ(state().coordinator->session_id, sid_);

  // The new native session reports that it started.
  session().native_started = true;
  ASSERT_TRUE(lifecycle::confirm_restart_resumed(e(), sid_).has_value());
  EXPECT_EQ(request().state, RestartState::Resumed);
  EXPECT_EQ(request().reason, std::string(texts::fresh_started));
}

TEST_F(RestartsTest, AFreshStartThatFailsIsRecordedWithItsKind) {
  run_coordinator(false);
  seed_request(RestartState::Scheduled);
  host().open_failure = engine::HostFailure{Kind::Unsupported, "bad"};
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  const auto after = request();
  EXPECT_EQ(after.state, RestartState::Failed);
  EXPECT_TRUE(after.fresh_process);
  EXPECT_EQ(after.reason, std::string(texts::fresh_failed_prefix) +
                              std::string(Kind(Kind::Unsupported).message()) +
                              std::string(texts::fresh_failed_suffix));
}

TEST_F(RestartsTest, AResumedCodexSessionKeepsAModelTheInstanceNoLongerSets) {
  struct Case {
    const char* name;
    bool instance_model;                  // the instance still sets a model
    std::optional<std::string> resumed;   // the model the resumed session runs
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {"model cleared", false, std::nullopt, std::string(texts::codex_model_cleared)},
      {"model still set", true, std::nullopt, std::nullopt},
      {"resumed session runs a model", false, "gpt-test", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    seed_request(RestartState::Scheduled);
    if (!c.instance_model) seed([](lab_state::LabState& s) { s.instances.begin()->second.model.reset(); });
    restarts().resumed_model = c.resumed;
    ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
    EXPECT_EQ(request().state, RestartState::Restarting);
    EXPECT_EQ(request().reason, c.reason);
  }
}

TEST_F(RestartsTest, StaleTargetsArePrunedAndEmptyMarkersGo) {
  run_coordinator(true);
  seed([&](lab_state::LabState& s) {
    lab_state::RestartMarker marker;
    marker.instance_id = "inst-c";
    marker.revision = 3;
    marker.targets = {{sid_, attempt_, lab_state::MessageRole::coordinator},
                      {"session-gone", "attempt-gone", lab_state::MessageRole::executor}};
    s.restart_markers.insert_or_assign("inst-c", marker);
    marker.instance_id = "inst-w";
    marker.targets = {{sid_, "attempt-old", lab_state::MessageRole::executor}};
    s.restart_markers.insert_or_assign("inst-w", marker);
  });
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  const auto markers = state().restart_markers;
  ASSERT_EQ(markers.size(), 1u);
  EXPECT_EQ(markers.at("inst-c").targets,
            (std::vector<lab_state::RestartTarget>{{sid_, attempt_, lab_state::MessageRole::coordinator}}));
  auto rows = e().collab->connection.query_all<std::string>(
      "SELECT request FROM lab_commands WHERE id LIKE 'restart-markers-%'");
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(*rows, (std::vector<std::string>{
                       R"([null,[{"session_id":"session-gone","attempt_id":"attempt-gone","role":"executor"},)"
                       R"({"session_id":")" + sid_ + R"(","attempt_id":"attempt-old","role":"executor"}]])"}));
  // Nothing stale: no command.
  ASSERT_TRUE(lifecycle::drive_restarts(e()).has_value());
  rows = e().collab->connection.query_all<std::string>("SELECT id FROM lab_commands WHERE id LIKE 'restart-markers-%'");
  EXPECT_EQ(rows->size(), 1u);
}

TEST_F(RestartsTest, AProgressStepOfAReplacedRequestChangesNothing) {
  run_coordinator(true);
  seed_request(RestartState::Scheduled);
  seed([](lab_state::LabState& s) { s.restarts.begin()->second.command_id = "restart-2"; });
  const auto before = request();
  ASSERT_TRUE(commands::record_restart_progress(*e().collab, "inst-c", kRestartId,
                                                {store::RestartProgress::Failed, "x", true, std::nullopt})
                  .has_value());
  EXPECT_EQ(request(), before);
}

TEST_F(RestartsTest, TurnStartsWaitForAScheduledRestart) {
  run_coordinator(true);
  EXPECT_EQ(engine::restart_pending_for(e(), sid_), false);
  seed_request(RestartState::Scheduled, RestartWhen::AfterTurn);
  EXPECT_EQ(engine::restart_pending_for(e(), sid_), true);
  EXPECT_EQ(engine::restart_pending_for(e(), "session-other"), false);
  seed([](lab_state::LabState& s) { s.restarts.begin()->second.state = RestartState::Restarting; });
  EXPECT_EQ(engine::restart_pending_for(e(), sid_), false);
}

TEST_F(RestartsTest, AClosedEngineAnswersNotFound) {
  run_coordinator(true);
  ASSERT_TRUE(engine::close(e()).has_value());
  EXPECT_EQ(lifecycle::drive_restarts(e()).error(), Kind::NotFound);
  EXPECT_EQ(engine::restart_pending_for(e(), sid_).error(), Kind::NotFound);
}

}  // namespace
}  // namespace korvelin::collab
