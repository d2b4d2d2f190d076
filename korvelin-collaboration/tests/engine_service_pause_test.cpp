// The service pause of one conversation on real stores, opened the way the
// service opens its launch project: the pause recorded once (and never over
// a user's pause), live sessions closed round after round while their close
// is under way, start-ups waited for within the start-up wait, both
// settlements run whatever failed before, and the status after the pause
// read from the active turns and the latest attempts of the session records.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "korvelin-application/session_command.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/service_pause.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/testing/fake_clock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"

namespace korvelin::collab::testing {
namespace {

using engine::Kind;
using engine::Status;
namespace sc = application::session_command;

// Seams whose answers the test scripts: per session the answers of its
// closes in order (true: still closing; the last answer repeats), a stall
// check that runs a test's action, and two settlements that may fail.
class PauseServices final : public engine::EngineServices {
 public:
  std::map<std::string, std::deque<std::expected<bool, Kind>>> closes;
  std::function<Status(engine::Engine&)> on_stall_check;
  std::optional<Kind> inbox_failure;
  std::optional<Kind> feedback_failure;
  std::vector<std::string> calls;

  std::expected<bool, Kind> close_owned_session(engine::Engine&, std::string_view key) override {
    calls.push_back("close " + std::string(key));
    auto& answers = closes[std::string(key)];
    if (answers.empty()) return false;
    auto answer = answers.front();
    if (answers.size() > 1) answers.pop_front();
    return answer;
  }
  Status fail_stalled_startup(engine::Engine& engine) override {
    calls.push_back("stall check");
    return on_stall_check ? on_stall_check(engine) : Status{};
  }
  Status apply_inbox_facts(engine::Engine&) override {
    calls.push_back("inbox");
    if (inbox_failure) return std::unexpected(*inbox_failure);
    return {};
  }
  Status deliver_feedback_messages(engine::Engine&) override {
    calls.push_back("feedback");
    if (feedback_failure) return std::unexpected(*feedback_failure);
    return {};
  }
  std::size_t count(std::string_view call) const { return std::ranges::count(calls, call); }
};

class ServicePauseTest : public ::testing::Test {
 public:
  void SetUp() override {
    namespace stdfs = std::filesystem;
    const stdfs::path workspace = dir_.path() / "work";
    const stdfs::path private_dir = dir_.path() / "private";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", dir_.path() / "locks");
    ASSERT_TRUE(owner.has_value());
    auto opened = engine::Engine::open_for_launch(*owner, "Project", "user-token",
                                                  std::make_unique<engine::testing::FakeNativeHost>(),
                                                  "http://127.0.0.1:9/api/bridge/v1",
                                                  engine::EngineEnvironment{services_, &clock_, dir_.path() / "locks"});
    ASSERT_TRUE(opened.has_value()) << opened.error().code();
    engine_.emplace(std::move(*opened));
  }

  engine::Engine& e() { return *engine_; }
  PauseServices& services() { return *services_; }
  support::FakeClock& clock() { return clock_; }

  lab_state::LabState state() { return *store::read_lab_state(*engine_->collab); }
  std::vector<std::string> commands() {
    auto rows = engine_->collab->connection.query_all<std::string>("SELECT id FROM lab_commands ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  void pause_by_user() {
    ASSERT_TRUE(store::execute_command<void>(*engine_->collab, "user-pause", std::nullopt,
                                             std::string("[null,\"pause\"]"),
                                             [](lab_state::LabState& s) -> store::StoreResult<void> {
                                               s.control = lab_state::ControlState::Paused;
                                               return {};
                                             }));
  }
  void live(const std::string& key) { engine_->live_sessions[key].attempt_id = "attempt-" + key; }

  // Session `id` prepared under "<id>-a1"; `begun` starts that attempt.
  void record(const std::string& id, bool begun, bool closed = false) {
    application::SessionIntent intent{"proj", "inst-c", "codex", "unprobed", "/tmp/profile", id + "-a1", std::nullopt};
    ASSERT_TRUE(engine::write_session_record(e(), id + "-prepare", id, sc::Prepare{intent}, true));
    if (begun) {
      ASSERT_TRUE(engine::write_session_record(e(), id + "-begin", id, sc::BeginCreation{}, true));
    }
    if (closed) {
      ASSERT_TRUE(engine::write_session_record(e(), id + "-close", id, sc::CloseAttempt{id + "-a1", "closed"}, false));
    }
  }
  void active_turn(const std::string& turn_id, const std::string& session, const std::string& attempt) {
    lab_state::ChatTurn turn;
    turn.id = turn_id;
    turn.session_id = session;
    turn.attempt_id = attempt;
    turn.state = lab_state::ChatTurnState::running;
    ASSERT_TRUE(engine_->collab->connection
                    .execute("INSERT INTO turns(id,session,active,record) VALUES(?1,?2,1,?3)", turn_id, session,
                             json::to_text(turn))
                    .has_value());
  }

 private:
  korvelin::test::TempDir dir_;
  support::FakeClock clock_;
  std::shared_ptr<PauseServices> services_ = std::make_shared<PauseServices>();
  std::optional<engine::Engine> engine_;
};

TEST_F(ServicePauseTest, RecordsThePauseForTheShutdownOnce) {
  const auto before = commands().size();
  ASSERT_TRUE(engine::pause_for_service(e()));
  EXPECT_TRUE(e().stopping);
  const auto written = commands();
  ASSERT_EQ(written.size(), before + 1);
  EXPECT_TRUE(std::regex_match(written.back(), std::regex("service-pause-[0-9a-f]{32}"))) << written.back();
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  EXPECT_TRUE(state().paused_for_shutdown);
  // Nothing lived: only the two settlements ran.
  EXPECT_EQ(services().calls, (std::vector<std::string>{"inbox", "feedback"}));
  const auto request = e().collab->connection.query_one<std::string>("SELECT request FROM lab_commands WHERE id=?1",
                                                                     written.back());
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(*request, R"([null,"shutdown"])");
  // Paused already: a second pause records nothing.
  ASSERT_TRUE(engine::record_service_pause(e()));
  EXPECT_EQ(commands().size(), before + 1);
}

TEST_F(ServicePauseTest, AUsersPauseStaysWithoutTheShutdownMark) {
  pause_by_user();
  const auto before = commands().size();
  ASSERT_TRUE(engine::record_service_pause(e()));
  EXPECT_TRUE(e().stopping);
  EXPECT_EQ(commands().size(), before);
  EXPECT_FALSE(state().paused_for_shutdown);
}

TEST_F(ServicePauseTest, AClosedEngineIsMarkedStoppingAndAnswersNotFound) {
  ASSERT_TRUE(engine::close(e()));
  EXPECT_EQ(engine::record_service_pause(e()), std::unexpected(Kind::NotFound));
  EXPECT_TRUE(e().stopping);
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::NotFound));
  EXPECT_TRUE(services().calls.empty());
  EXPECT_EQ(engine::service_pause_status(e()), std::unexpected(Kind::NotFound));
}

TEST_F(ServicePauseTest, ClosesUnderWayAreTriedAgainAndAFailingCloseDoesNotStopTheOthers) {
  live("s1");
  live("s2");
  live("s3");
  services().closes["s1"] = {true, true, false};
  services().closes["s2"] = {std::unexpected(Kind::Storage)};
  services().inbox_failure = Kind::Busy;
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::Storage));
  EXPECT_EQ(services().count("close s1"), 3u);
  EXPECT_EQ(services().count("close s2"), 1u);
  EXPECT_EQ(services().count("close s3"), 1u);
  EXPECT_EQ(services().count("inbox"), 1u);
  EXPECT_EQ(services().count("feedback"), 1u);
}

TEST_F(ServicePauseTest, ACloseThatNeverEndsEndsWithItsDeadlinesKind) {
  live("s1");
  services().closes["s1"] = {true, true, std::unexpected(Kind::InvalidTransition)};
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::InvalidTransition));
  EXPECT_EQ(services().count("close s1"), 3u);
}

TEST_F(ServicePauseTest, StartUpsAreWaitedForWithinTheStartUpWait) {
  e().session_close_timeout = std::chrono::milliseconds(15'000);
  e().unconfirmed_closures["s1"] = engine::UnconfirmedClosure{"attempt-s1", std::nullopt, "", std::nullopt};
  // The second stall check ends the start-up.
  int checks = 0;
  services().on_stall_check = [&](engine::Engine& engine) -> Status {
    if (++checks == 2) engine.unconfirmed_closures.clear();
    return {};
  };
  EXPECT_TRUE(engine::pause_for_service(e()));
  EXPECT_EQ(checks, 2);

  // A start-up that outlasts the wait stays and fails the pause; the
  // settlements still run.
  e().unconfirmed_closures["s2"] = engine::UnconfirmedClosure{"attempt-s2", std::nullopt, "", std::nullopt};
  services().calls.clear();
  services().on_stall_check = [&](engine::Engine&) -> Status {
    clock().advance(10'000);
    return {};
  };
  const auto paused = engine::pause_for_service(e());
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error(), Kind::StartupClosureUnconfirmed);
  EXPECT_EQ(services().count("stall check"), 2u);
  EXPECT_TRUE(e().unconfirmed_closures.contains("s2"));
  EXPECT_EQ(services().count("feedback"), 1u);

  // A failing stall check ends the wait with its kind.
  services().on_stall_check = [](engine::Engine&) -> Status { return std::unexpected(Kind::Busy); };
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::Busy));
}

TEST_F(ServicePauseTest, SettlementsAnswerTheirFirstFailure) {
  services().feedback_failure = Kind::CorruptStore;
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::CorruptStore));
  services().inbox_failure = Kind::Busy;
  EXPECT_EQ(engine::pause_for_service(e()), std::unexpected(Kind::Busy));
  EXPECT_EQ(services().count("feedback"), 2u);
}

TEST_F(ServicePauseTest, StatusReadsActiveTurnsThenTheLatestAttempts) {
  EXPECT_EQ(engine::service_pause_status(e()), false);
  // Prepared only: the attempt was never started.
  record("s1", false);
  EXPECT_EQ(engine::service_pause_status(e()), false);
  // A started attempt that no turn names still needs reconciliation.
  record("s2", true);
  EXPECT_EQ(engine::service_pause_status(e()), true);
}

TEST_F(ServicePauseTest, StatusOfActiveTurns) {
  record("s1", true, true);
  active_turn("t1", "s1", "s1-a1");
  EXPECT_EQ(engine::service_pause_status(e()), false);
  active_turn("t2", "s1", "s1-other");
  EXPECT_EQ(engine::service_pause_status(e()), std::unexpected(Kind::CorruptStore));
}

TEST_F(ServicePauseTest, StatusOfAnActiveTurnWithoutItsRecord) {
  active_turn("t1", "s9", "s9-a1");
  EXPECT_EQ(engine::service_pause_status(e()), std::unexpected(Kind::NotFound));
}

TEST_F(ServicePauseTest, StatusOfAnActiveTurnWhoseAttemptIsOpen) {
  record("s1", true);
  active_turn("t1", "s1", "s1-a1");
  EXPECT_EQ(engine::service_pause_status(e()), true);
}

}  // namespace
}  // namespace korvelin::collab::testing
