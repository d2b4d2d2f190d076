// The coordinator's launch on real stores with the fake agent host: the
// records written before the host is asked, the binding, the live session,
// a new creation attempt under a registered session, every failure after the
// attempt began closing it, the start-up allowance of a pump pass and the
// automatic start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/tests/engine_lifecycle_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::HostFailure;
using engine::Kind;
using testing::LifecycleFixture;
namespace lifecycle = engine::lifecycle;

constexpr std::string_view kNotStartedEvidence =
    "Native launch returned an error before a channel existed; no Lab input was written. The session is kept for a "
    "later fresh start.";

bool is_id(const std::string& text, std::string_view prefix) {
  if (!text.starts_with(prefix) || text.size() != prefix.size() + 32) return false;
  return text.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

class LaunchTest;
// One row of a table of launches that fail: how the row arranges the
// conversation and the kind the launch answers.
struct FailingLaunch {
  const char* name;
  std::function<void(LaunchTest&)> arrange;
  Kind expected;
};

class LaunchTest : public LifecycleFixture {
 public:
  std::uint64_t live_processes() { return e().admission_pool->snapshot()->live_processes; }
  std::string launched_attempt() { return host().open_requests.back().attempt_id; }
};

TEST_F(LaunchTest, FreshLaunchWritesItsRecordsThenOpensTheSession) {
  seed_coordinator();
  auto launched = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_TRUE(launched.has_value()) << launched.error().code();
  const std::string sid = *launched;
  EXPECT_TRUE(is_id(sid, "session-")) << sid;

  ASSERT_EQ(host().open_requests.size(), 1u);
  const engine::NativeLaunchRequest& request = host().open_requests[0];
  const std::string attempt = request.attempt_id;
  EXPECT_TRUE(is_id(attempt, "attempt-")) << attempt;
  EXPECT_EQ(request.session_id, sid);
  EXPECT_EQ(request.bridge_url, kBridgeUrl);
  EXPECT_TRUE(request.bridge_token.starts_with("bridge-" + e().engine_tag + "-"));
  EXPECT_EQ(request.program_version, "fake-agent 1.0.0");
  EXPECT_EQ(request.instance.instance_id, kCoordinator);
  EXPECT_EQ(request.resume_native_session_id, std::nullopt);
  EXPECT_FALSE(request.summary_only);

  // Both records precede the host; the bind is in the conversation.
  EXPECT_EQ(session_commands(), (std::vector<std::string>{attempt + "-prepare", attempt + "-begin"}));
  EXPECT_TRUE(has_command(sid + "-bind"));
  EXPECT_EQ(state().coordinator->session_id, sid);
  const auto record = session_record(sid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->intent.instance, kCoordinator);
  EXPECT_EQ(record->intent.runtime, "codex");
  EXPECT_EQ(record->intent.runtime_version, "fake-agent 1.0.0");
  EXPECT_EQ(record->intent.creation_attempt, attempt);
  EXPECT_EQ(record->intent.private_state_dir, request.session_dir);
  EXPECT_EQ(record->attempts.back().state, application::SessionState::Starting);

  const auto live = e().live_sessions.find(sid);
  ASSERT_NE(live, e().live_sessions.end());
  EXPECT_EQ(live->second.attempt_id, attempt);
  EXPECT_EQ(live->second.role, engine::kCoordinatorRole);
  EXPECT_EQ(live->second.restricted, false);
  EXPECT_TRUE(live->second.admission_ticket.has_value());
  EXPECT_EQ(live_processes(), 1u);
  EXPECT_EQ(e().principals->lookup("session-" + attempt),
            (domain::Principal{"proj", "lab-channel", domain::role::SessionRuntime{sid, attempt, "inst-c"}}));
  EXPECT_EQ(services().count("observe_launch_attempt"), 1u);
  EXPECT_EQ(services().count("record_attempt_observations " + sid), 1u);
}

TEST_F(LaunchTest, ProfileDirectoryStaysInsideTheProfilesDirectory) {
  for (const std::string id : {"inst-c", "../../escape", ".hidden"}) {
    SCOPED_TRACE(id);
    reset();
    seed([&](lab_state::LabState& s) {
      s.instances.insert_or_assign(id, instance(id));
      s.coordinator = lab_state::Coordinator{id, std::nullopt};
      s.authorization.native_config = true;
      s.authorization.model_calls = true;
    });
    ASSERT_TRUE(lifecycle::launch_coordinator(e(), std::nullopt, false).has_value());
    const std::string dir = host().open_requests.back().session_dir;
    const std::string profiles_here = e().conversation_dir + "/native-profiles/";
    ASSERT_TRUE(dir.starts_with(profiles_here)) << dir;
    const std::string rest = dir.substr(profiles_here.size());
    EXPECT_EQ(rest.find(".."), std::string::npos) << rest;
    EXPECT_EQ(std::ranges::count(rest, '/'), 1) << rest;
    EXPECT_TRUE(id == "inst-c" ? rest.starts_with("inst-c/") : rest.starts_with("instance-")) << rest;
  }
}

TEST_F(LaunchTest, HostFailureClosesTheAttemptAndTheNextLaunchRetriesUnderTheSession) {
  seed_coordinator();
  host().open_failure = HostFailure{Kind::Unsupported, "no such program"};
  auto failed = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Kind::Unsupported);
  const std::string first = launched_attempt();
  const std::string sid = *state().coordinator->session_id;
  EXPECT_EQ(session_commands(),
            (std::vector<std::string>{first + "-prepare", first + "-begin", first + "-not-started"}));
  auto record = session_record(sid);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->attempts.back().state, application::SessionState::Closed);
  EXPECT_EQ(record->attempts.back().closure_evidence, std::string(kNotStartedEvidence));
  EXPECT_TRUE(e().live_sessions.empty());
  EXPECT_EQ(live_processes(), 0u);

  host().open_failure.reset();
  auto retried = lifecycle::launch_coordinator(e(), sid, true);
  ASSERT_TRUE(retried.has_value()) << retried.error().code();
  EXPECT_EQ(*retried, sid);
  const std::string second = launched_attempt();
  EXPECT_EQ(session_commands().back(), second + "-retry-creation");
  EXPECT_TRUE(host().open_requests.back().summary_only);
  record = session_record(sid);
  EXPECT_EQ(record->attempts.size(), 2u);
  EXPECT_EQ(record->attempts.back().id, second);
  EXPECT_EQ(e().live_sessions.at(sid).restricted, true);
}

TEST_F(LaunchTest, UnprobedRuntimeEndsWithTheProbeErrorAfterTheRecords) {
  seed_coordinator();
  host().probed_version = std::unexpected(HostFailure{Kind::UnsupportedConfiguration, "missing"});
  auto failed = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Kind::UnsupportedConfiguration);
  EXPECT_EQ(host().log->count("open_session"), 0u);
  EXPECT_EQ(services().count("observe_launch_attempt"), 0u);
  const auto commands = session_commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_TRUE(commands[2].ends_with("-not-started"));
  const auto record = session_record(*state().coordinator->session_id);
  EXPECT_EQ(record->intent.runtime_version, "unprobed");
}

// Every failure after the attempt began and before the host was asked
// closes the attempt, gives the slot back and answers its own kind.
TEST_F(LaunchTest, FailuresAfterTheAttemptBeganCloseIt) {
  const std::vector<FailingLaunch> cases = {
      {"bind refused",
       [](LaunchTest& t) {
         // A pending recovery without its result: the bind's change refuses.
         t.seed([](lab_state::LabState& s) { s.coordinator_session_recovery = "recovery-missing"; });
       },
       Kind::CorruptStore},
      {"principal not registered", [](LaunchTest& t) { t.e().principals.reset(); }, Kind::NotFound},
      {"launch observation", [](LaunchTest& t) { t.services().observe_failure = Kind::Busy; }, Kind::Busy},
  };
  for (const FailingLaunch& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    c.arrange(*this);
    auto failed = lifecycle::launch_coordinator(e(), std::nullopt, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.expected);
    const auto commands = session_commands();
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_TRUE(commands[1].ends_with("-begin"));
    EXPECT_TRUE(commands[2].ends_with("-not-started"));
    EXPECT_EQ(host().log->count("open_session"), 0u);
    EXPECT_EQ(live_processes(), 0u);
  }
}

TEST_F(LaunchTest, UnconfirmedClosureKeepsTheSlotWithTheStartupFailure) {
  seed_coordinator();
  host().open_failure = HostFailure{Kind::StartupClosureUnconfirmed, "still running"};
  auto failed = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), Kind::StartupClosureUnconfirmed);
  ASSERT_EQ(services().startup_failures.size(), 1u);
  EXPECT_EQ(services().startup_failures[0].attempt_id, launched_attempt());
  EXPECT_FALSE(session_commands().back().ends_with("-not-started"));
}

TEST_F(LaunchTest, RefusalsBeforeAnyRecord) {
  const std::vector<FailingLaunch> cases = {
      {"no coordinator", [](LaunchTest& t) { t.seed([](lab_state::LabState& s) { s.coordinator.reset(); }); },
       Kind::InvalidTransition},
      {"instance missing",
       [](LaunchTest& t) { t.seed([](lab_state::LabState& s) { s.instances.clear(); }); }, Kind::NotFound},
      {"session slots used up", [](LaunchTest& t) { t.services().capacity_blocker = "sessions"; }, Kind::Busy},
      {"allowance spent",
       [](LaunchTest& t) {
         t.e().startup_queue_active = true;
         t.e().startup_launches_left = 0;
       },
       Kind::Busy},
      {"closed engine", [](LaunchTest& t) { t.e().closed = true; }, Kind::NotFound},
  };
  for (const FailingLaunch& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    seed_coordinator();
    c.arrange(*this);
    auto failed = lifecycle::launch_coordinator(e(), std::nullopt, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), c.expected);
    e().closed = false;
    EXPECT_TRUE(session_commands().empty());
    EXPECT_EQ(host().log->count("open_session"), 0u);
  }
}

TEST_F(LaunchTest, RegisteredSessionOfAnUnconfirmedConfigurationIsRefused) {
  seed_coordinator();
  host().open_failure = HostFailure{Kind::Unsupported, ""};
  ASSERT_FALSE(lifecycle::launch_coordinator(e(), std::nullopt, false).has_value());
  const std::string sid = *state().coordinator->session_id;
  const auto before = session_commands();
  services().confirmed = false;
  auto refused = lifecycle::launch_coordinator(e(), sid, false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), Kind::InvalidTransition);
  EXPECT_EQ(session_commands(), before);
  EXPECT_EQ(live_processes(), 0u);
}

TEST_F(LaunchTest, OneLaunchPerScheduledStep) {
  seed_coordinator();
  e().startup_queue_active = true;
  e().startup_launches_left = 1;
  auto first = engine::launch_if_allowed(e(), kCoordinator, false);
  ASSERT_TRUE(first.has_value()) << first.error().code();
  EXPECT_EQ(e().startup_launches_left, 0u);
  const auto written = session_commands();

  // The second launch of the pass waits for the next one; nothing is
  // written, whichever way it is asked.
  auto second = engine::launch_if_allowed(e(), kCoordinator, false);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), Kind::Busy);
  auto direct = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error(), Kind::Busy);
  EXPECT_EQ(session_commands(), written);
  EXPECT_EQ(host().open_requests.size(), 1u);

  // Outside a scheduling step launches are not counted.
  reset();
  seed_coordinator();
  e().startup_launches_left = 0;
  EXPECT_TRUE(engine::launch_if_allowed(e(), kCoordinator, false).has_value());
  EXPECT_EQ(e().startup_launches_left, 0u);
}

TEST_F(LaunchTest, LaunchIfAllowedAsksTheWorkGate) {
  seed_coordinator();
  seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Paused; });
  auto paused = engine::launch_if_allowed(e(), kCoordinator, false);
  ASSERT_FALSE(paused.has_value());
  EXPECT_EQ(paused.error(), Kind::InvalidTransition);
  seed([](lab_state::LabState& s) { s.control = lab_state::ControlState::Active; });
  auto other = engine::launch_if_allowed(e(), "inst-other", false);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error(), Kind::InvalidTransition);
  EXPECT_TRUE(session_commands().empty());
  auto launched = engine::launch_if_allowed(e(), kCoordinator, true);
  ASSERT_TRUE(launched.has_value()) << launched.error().code();
  EXPECT_TRUE(host().open_requests.back().summary_only);
}

TEST_F(LaunchTest, NewSessionOfAPendingRecoveryBecomesItsReplacement) {
  seed_coordinator();
  seed([](lab_state::LabState& s) {
    lab_state::SessionRecoveryRecord record;
    record.request.session_id = "session-old";
    record.request.action = lab_state::SessionRecoveryAction::NewCoordinatorSession;
    record.instance_id = "inst-c";
    record.attempt_id = "attempt-old";
    s.session_recovery_results["recovery-1"] = record;
    s.coordinator_session_recovery = "recovery-1";
  });
  auto launched = lifecycle::launch_coordinator(e(), std::nullopt, false);
  ASSERT_TRUE(launched.has_value()) << launched.error().code();
  const lab_state::LabState after = state();
  EXPECT_EQ(after.session_recovery_results.at("recovery-1").replacement_session_id, *launched);
  EXPECT_EQ(after.coordinator_session_recovery, std::nullopt);
  EXPECT_EQ(after.coordinator->session_id, *launched);
}

TEST_F(LaunchTest, AutomaticStartRemembersAFailureUntilTheStateChanges) {
  seed_coordinator();
  host().open_failure = HostFailure{Kind::Unsupported, ""};
  ASSERT_TRUE(engine::start_coordinator_automatically(e()).has_value());
  ASSERT_TRUE(e().coordinator_start_failure.notice.has_value());
  EXPECT_EQ(*e().coordinator_start_failure.notice,
            "自动启动主控未成功：" + std::string(Kind(Kind::Unsupported).message()) +
                "修正配置或授权后重新打开项目，或发送消息时再试。");
  EXPECT_EQ(e().coordinator_start_failure.state_version, state().version);

  // Not tried again while the state stays as it is.
  ASSERT_TRUE(engine::start_coordinator_automatically(e()).has_value());
  EXPECT_EQ(host().log->count("open_session"), 1u);

  host().open_failure.reset();
  seed([](lab_state::LabState&) {});
  ASSERT_TRUE(engine::start_coordinator_automatically(e()).has_value());
  EXPECT_EQ(host().log->count("open_session"), 2u);
  EXPECT_EQ(e().coordinator_start_failure.notice, std::nullopt);
  // Live now: nothing more to do.
  ASSERT_TRUE(engine::start_coordinator_automatically(e()).has_value());
  EXPECT_EQ(host().log->count("open_session"), 2u);
}

TEST_F(LaunchTest, StartingARegisteredSessionWithNativeIdentityResumesIt) {
  seed_coordinator();
  const std::string sid = lost_session(true);
  ASSERT_TRUE(lifecycle::start_coordinator_session(e(), state().instances, *state().coordinator).has_value());
  EXPECT_EQ(services().count("resume_native_session " + sid), 1u);
  EXPECT_EQ(host().open_requests.size(), 1u);

  auto missing = lifecycle::start_coordinator_session(e(), {}, *state().coordinator);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), Kind::NotFound);
}

}  // namespace
}  // namespace korvelin::collab
