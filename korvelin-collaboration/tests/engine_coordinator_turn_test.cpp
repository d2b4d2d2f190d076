// The coordinator's step: when it waits (its session owned by a resume or a
// restart, a turn running, nothing queued, a budget or a gather window), how
// it starts a turn on the live session or launches one, and the decisions of
// a restart for new settings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/engine/coordinator_turn.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_pump_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using engine::Status;
using testing::PumpFixture;

class CoordinatorTurnTest : public PumpFixture {
 protected:
  void SetUp() override {
    PumpFixture::SetUp();
    authorize();
    seed([](lab_state::LabState& state) {
      lab_state::AgentInstance instance;
      instance.instance_id = "inst-c";
      instance.label = "Coordinator";
      instance.model = "model-a";
      state.instances["inst-c"] = instance;
      state.coordinator = lab_state::Coordinator{"inst-c", std::nullopt};
    });
  }

  void queue_user_text(const std::string& id, const std::string& recipient = "inst-c") {
    lab_state::ChatMessage message;
    message.id = id;
    message.text = "hi";
    message.recipient = recipient;
    store::StoredMessageReferences references;
    ASSERT_TRUE(store::append_message_tx(*e().collab, message, references, clock()).has_value());
  }

  void bind_session(const std::string& session_id) {
    seed([&](lab_state::LabState& state) { state.coordinator->session_id = session_id; });
  }

  Status step() { return engine::continue_coordinator(e(), *state().coordinator); }
};

TEST_F(CoordinatorTurnTest, AnEmptyBatchLeavesNothingGathering) {
  e().coordinator_input.first_sequence = 4;
  e().coordinator_input.last_growth = engine::Instant{};
  ASSERT_TRUE(step().has_value());
  EXPECT_FALSE(e().coordinator_input.last_growth.has_value());
  EXPECT_TRUE(services().turns_started.empty());
  EXPECT_EQ(host_log().count("open_session"), 0u);
}

TEST_F(CoordinatorTurnTest, WaitsWhileItsSessionIsOwnedOrBusy) {
  struct Case {
    const char* name;
    std::function<void(CoordinatorTurnTest&)> setup;
  };
  const Case cases[] = {
      {"an automatic resume owns the session",
       [](CoordinatorTurnTest& t) {
         t.seed([](lab_state::LabState& state) { state.session_resume_retries["s1"].instance_id = "inst-c"; });
       }},
      {"a restart waits for the session", [](CoordinatorTurnTest& t) { t.services().restart_pending = true; }},
      {"a turn runs", [](CoordinatorTurnTest& t) { t.live("s1").active_turn = "turn-1"; }},
      {"the turn budget holds it", [](CoordinatorTurnTest& t) { t.services().budget_blocked = "budget"; }},
      {"the input is still gathering", [](CoordinatorTurnTest& t) { t.services().gathering = true; }},
  };
  bind_session("s1");
  queue_user_text("m1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    services().turns_started.clear();
    ASSERT_TRUE(step().has_value());
    EXPECT_TRUE(services().turns_started.empty());
    EXPECT_EQ(host_log().count("open_session"), 0u);
    // Undo the case.
    e().live_sessions.clear();
    services().restart_pending = false;
    services().budget_blocked.reset();
    services().gathering = false;
    seed([](lab_state::LabState& state) { state.session_resume_retries.clear(); });
  }
}

TEST_F(CoordinatorTurnTest, TheGatherWindowFollowsTheBatch) {
  services().gathering = true;
  queue_user_text("m1");
  clock().advance(10);
  ASSERT_TRUE(step().has_value());
  const engine::CoordinatorInput opened = e().coordinator_input;
  ASSERT_TRUE(opened.last_growth.has_value());
  EXPECT_EQ(opened.count, 1u);
  EXPECT_EQ(opened.first_seen, opened.last_growth);

  // Unchanged batch: nothing moves.
  clock().advance(10);
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(e().coordinator_input.last_growth, opened.last_growth);

  // A growing batch moves only its last growth.
  queue_user_text("m2");
  clock().advance(10);
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(e().coordinator_input.count, 2u);
  EXPECT_EQ(e().coordinator_input.first_seen, opened.first_seen);
  EXPECT_GT(*e().coordinator_input.last_growth, *opened.last_growth);
  EXPECT_EQ(e().coordinator_input.first_sequence, opened.first_sequence);
}

TEST_F(CoordinatorTurnTest, StartsTheTurnOnTheLiveSession) {
  bind_session("s1");
  live("s1").run_configuration.instance = state().instances.at("inst-c");
  queue_user_text("m1");
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{"s1"}));
  EXPECT_EQ(host_log().count("open_session"), 0u);
}

TEST_F(CoordinatorTurnTest, WithoutASessionLaunchesOneAndStartsItsTurn) {
  queue_user_text("m1");
  e().startup_queue_active = true;
  e().startup_launches_left = 1;
  ASSERT_TRUE(step().has_value()) ;
  ASSERT_EQ(host_log().count("open_session"), 1u);
  const std::optional<std::string> bound = state().coordinator->session_id;
  ASSERT_TRUE(bound.has_value());
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{*bound}));

  // A live coordinator session is never launched twice.
  seed([](lab_state::LabState& state) { state.coordinator->session_id.reset(); });
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(host_log().count("open_session"), 1u);
}

TEST_F(CoordinatorTurnTest, AMissingInstanceIsNotFound) {
  queue_user_text("m1", "inst-gone");
  lab_state::Coordinator ghost{"inst-gone", std::nullopt};
  const Status result = engine::continue_coordinator(e(), ghost);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::NotFound);
}

TEST_F(CoordinatorTurnTest, ARegisteredSessionThatCannotBeResumedWaitsForTheUser) {
  queue_user_text("m1");
  e().startup_queue_active = true;
  e().startup_launches_left = 1;
  ASSERT_TRUE(step().has_value());
  const std::string session_id = *state().coordinator->session_id;
  // The process ended before its native identity was confirmed.
  engine::LiveSession& session = e().live_sessions.at(session_id);
  session.process_closed = true;
  session.outcome_unconfirmed = true;
  services().turns_started.clear();
  e().startup_launches_left = 1;
  const auto count_messages = [&] {
    return e().collab->connection.query_one<std::int64_t>("SELECT count(*) FROM messages").value_or(-1);
  };
  const std::int64_t messages_before = count_messages();
  ASSERT_TRUE(step().has_value());
  EXPECT_TRUE(services().turns_started.empty());
  EXPECT_EQ(host_log().count("open_session"), 1u);
  EXPECT_EQ(count_messages(), messages_before);
}

// A registered session whose process is gone after its native identity was
// confirmed: it can only come back by an exact resume.
class CoordinatorResumeTest : public CoordinatorTurnTest {
 protected:
  void SetUp() override {
    CoordinatorTurnTest::SetUp();
    queue_user_text("m1");
    e().startup_queue_active = true;
    e().startup_launches_left = 1;
    ASSERT_TRUE(step().has_value());
    session_ = *state().coordinator->session_id;
    auto record = application::sqlite::load_session_record(e().task_app->store.connection, "proj", session_);
    ASSERT_TRUE(record.has_value());
    const application::SessionIntent& intent = record->intent;
    const std::string attempt = record->attempts.back().id;
    const application::SessionIdentity identity{intent.project, session_, intent.instance, intent.runtime,
                                                intent.private_state_dir, "native-1"};
    ASSERT_TRUE(engine::write_session_record(e(), attempt + "-confirmed", session_,
                                             application::session_command::ConfirmCreated{identity, attempt,
                                                                                          intent.runtime_version},
                                             false)
                    .has_value());
    ASSERT_TRUE(engine::write_session_record(e(), attempt + "-closed", session_,
                                             application::session_command::CloseAttempt{attempt, "process ended"}, false)
                    .has_value());
    e().live_sessions.erase(session_);
    services().turns_started.clear();
    e().startup_launches_left = 1;
  }
  void pend_compaction() {
    seed([&](lab_state::LabState& state) {
      state.pending_compactions[session_] = lab_state::PendingContextCompaction{"approval-1", session_, std::nullopt};
    });
  }
  std::string session_;
};

TEST_F(CoordinatorResumeTest, TheRegisteredSessionIsResumedAndItsTurnStarted) {
  services().resumed_key = session_;
  ASSERT_TRUE(step().has_value());
  EXPECT_EQ(services().count("resume_session_for_coordinator"), 1u);
  EXPECT_EQ(services().turns_started, (std::vector<std::string>{session_}));
  EXPECT_EQ(host_log().count("open_session"), 1u);  // only the first launch
}

TEST_F(CoordinatorResumeTest, AFailedResumeSettlesAPendingCompaction) {
  const std::string settled = "settle_pending_compaction failed 主控会话无法精确恢复，已保留原上下文。";
  struct Case {
    Kind failure;
    bool compaction;
    std::optional<Kind> result;
  };
  const Case cases[] = {
      {Kind::InvalidTransition, true, std::nullopt},
      {Kind::Storage, true, Kind::Storage},
      {Kind::CorruptStore, true, Kind::CorruptStore},
      {Kind::InvalidTransition, false, Kind::InvalidTransition},
      {Kind::Busy, true, std::nullopt},  // waits for the next pass, nothing settled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.failure.code()) + (c.compaction ? " with a compaction" : ""));
    services().calls.clear();
    services().failures = {{"resume_session_for_coordinator", c.failure}};
    seed([](lab_state::LabState& state) { state.pending_compactions.clear(); });
    if (c.compaction) pend_compaction();
    const Status result = step();
    EXPECT_EQ(result.has_value(), !c.result.has_value());
    if (c.result) {
      EXPECT_EQ(result.error(), *c.result);
    }
    const bool expect_settled = c.compaction && c.failure != Kind::Busy;
    EXPECT_EQ(services().count(settled), expect_settled ? 1u : 0u);
    EXPECT_TRUE(services().turns_started.empty());
  }
}

lab_state::AgentInstance instance_with(std::optional<std::string> model, std::optional<bool> fast = std::nullopt) {
  lab_state::AgentInstance instance;
  instance.instance_id = "inst-c";
  instance.model = std::move(model);
  instance.fast_mode = fast;
  return instance;
}

TEST(CoordinatorRestartDecisions, StaleSettingsListWaitingNamesThenDifferences) {
  engine::LiveSession session;
  session.run_configuration.instance = instance_with("model-a");
  EXPECT_TRUE(engine::stale_session_settings(session, instance_with("model-a")).empty());
  session.settings_pending_restart = {"tools", "model"};
  EXPECT_EQ(engine::stale_session_settings(session, instance_with("model-b", false)),
            (std::vector<std::string>{"model", "tools", "fast_mode"}));
  session.settings_pending_restart.clear();
  // Absent equals only absent.
  EXPECT_EQ(engine::stale_session_settings(session, instance_with(std::nullopt)),
            (std::vector<std::string>{"model"}));
}

TEST(CoordinatorRestartDecisions, OnlyAnIdleSessionIsRestartedAndOnlyWhenItComesBack) {
  const lab_state::AgentInstance current = instance_with("model-b");
  engine::LiveSession session;
  session.run_configuration.instance = instance_with("model-a");
  session.native_started = true;
  EXPECT_EQ(engine::coordinator_session_idle_for_restart(false, current, session),
            (engine::RestartIdleness{true, true, true}));
  session.active_turn = "turn-1";
  EXPECT_EQ(engine::coordinator_session_idle_for_restart(true, current, session),
            (engine::RestartIdleness{false, true, false}));
  session.active_turn.reset();
  session.run_configuration.instance = current;
  EXPECT_EQ(engine::coordinator_session_idle_for_restart(false, current, session),
            (engine::RestartIdleness{true, true, false}));
  EXPECT_EQ(engine::coordinator_session_idle_for_restart(true, current, session),
            (engine::RestartIdleness{true, true, true}));

  engine::testing::FakeNativeHost host;
  session.run_configuration.instance = instance_with("model-a");
  EXPECT_EQ(engine::coordinator_restart_required(current, host, true, session),
            (engine::RestartRequirement{true, true}));
  // Neither fresh nor confirmed: the close would lose the session.
  EXPECT_EQ(engine::coordinator_restart_required(current, host, false, session),
            (engine::RestartRequirement{true, false}));
  session.native_confirmed = true;
  EXPECT_EQ(engine::coordinator_restart_required(current, host, false, session),
            (engine::RestartRequirement{true, true}));
  host.capable = false;  // no exact resume, and a restart takes no new settings
  EXPECT_EQ(engine::coordinator_restart_required(current, host, true, session),
            (engine::RestartRequirement{true, false}));
}

}  // namespace
}  // namespace korvelin::collab
