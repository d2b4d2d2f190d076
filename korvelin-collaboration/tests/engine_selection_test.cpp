// Choosing the coordinator: the stored request and the state after, the
// blank-authorization grant, replays, the refusals in their order, the
// switch gate, what happens to the current coordinator's live session, the
// switch notice, and the profile preparation behind its claim.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/selection.hpp"
#include "korvelin-collaboration/engine/send.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/tests/engine_user_commands_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::select_coordinator;
using lab_state::ControlMode;
using testing::Kind;

class SelectionTest : public testing::UserCommandsFixture {
 protected:
  void SetUp() override {
    UserCommandsFixture::SetUp();
    for (const char* id : {"a", "b", "w1", "w2"}) create(instance(id, std::string("Label ") + id));
  }
  void create(const lab_state::AgentInstance& record) {
    ASSERT_TRUE(engine::update_instance_settings(e(), "create-" + record.instance_id, 0, record, std::nullopt));
  }
  std::expected<void, Kind> select(const std::string& command_id, const std::string& id,
                                   std::vector<std::string> team = {}, ControlMode mode = ControlMode::Automatic) {
    return select_coordinator(e(), command_id, version(), id, team, mode);
  }
  // The coordinator `id` bound to a live session that has started.
  engine::LiveSession& lead_with_session(const std::string& id, const std::string& session) {
    EXPECT_TRUE(select("lead-" + session, id));
    seed([&](lab_state::LabState& s) { s.coordinator->session_id = session; });
    engine::LiveSession& live_session = live(session, id);
    live_session.native_started = true;
    return live_session;
  }
};

TEST_F(SelectionTest, StoresTheCallersRequestAndSetsCoordinatorTeamAndMode) {
  const std::uint64_t v = version();
  ASSERT_TRUE(select_coordinator(e(), "sel", v, "a", {"w2", "w1"}, ControlMode::Fine).has_value());
  EXPECT_EQ(request_of("sel"), "[" + std::to_string(v) + R"(,["a",["w2","w1"],"fine"]])");
  const lab_state::LabState after = state();
  EXPECT_EQ(after.version, v + 1);
  EXPECT_EQ(after.coordinator, (lab_state::Coordinator{"a", std::nullopt}));
  EXPECT_EQ(after.executor_ids, (std::vector<std::string>{"w2", "w1"}));
  EXPECT_EQ(after.mode, ControlMode::Fine);
  EXPECT_TRUE(after.authorization.configured);
  EXPECT_TRUE(notices().empty());

  const int asked = services().handoff_tries;
  ASSERT_TRUE(select_coordinator(e(), "sel", v, "a", {"w2", "w1"}, ControlMode::Fine).has_value());
  EXPECT_EQ(services().handoff_tries, asked);
  EXPECT_EQ(version(), v + 1);
  EXPECT_EQ(select_coordinator(e(), "sel", v, "a", {"w1", "w2"}, ControlMode::Fine),
            std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(select_coordinator(e(), "sel", v + 1, "a", {"w2", "w1"}, ControlMode::Fine),
            std::unexpected(Kind::IdempotencyConflict));
}

TEST_F(SelectionTest, OnlyANeverConfiguredAuthorizationIsGrantedModelCalls) {
  struct Case {
    const char* name;
    lab_state::ModelAuthorization before;
    bool granted;
  };
  lab_state::ModelAuthorization blank;
  lab_state::ModelAuthorization configured;
  configured.configured = true;
  lab_state::ModelAuthorization used;
  used.used_turns = 1;
  lab_state::ModelAuthorization limited;
  limited.max_turns = 5;
  const std::vector<Case> cases = {
      {"blank", blank, true}, {"configured", configured, false}, {"turns used", used, false},
      {"turn limit", limited, false}};
  int n = 0;
  for (const Case& c : cases) {
    seed([&](lab_state::LabState& s) { s.authorization = c.before; });
    ++n;
    ASSERT_TRUE(select("grant-" + std::to_string(n), n % 2 ? "a" : "b")) << c.name;
    const lab_state::ModelAuthorization after = state().authorization;
    EXPECT_TRUE(after.configured) << c.name;
    EXPECT_EQ(after.native_config, c.granted) << c.name;
    EXPECT_EQ(after.model_calls, c.granted) << c.name;
    EXPECT_EQ(after.used_turns, c.before.used_turns) << c.name;
    EXPECT_EQ(after.max_turns, c.before.max_turns) << c.name;
  }
}

TEST_F(SelectionTest, RefusalsWriteNothingAndCloseNothing) {
  std::vector<std::string> seventeen;
  for (int i = 0; i < 17; ++i) {
    const std::string id = "m" + std::to_string(i);
    create(instance(id));
    seventeen.push_back(id);
  }
  const std::vector<std::string> sixteen(seventeen.begin(), seventeen.end() - 1);
  lead_with_session("a", "session-a");
  host().no_coordinator.insert("w1");
  host().no_fine_mode.insert("w2");
  struct Case {
    const char* name;
    std::string instance;
    std::vector<std::string> team;
    ControlMode mode = ControlMode::Automatic;
    std::function<void()> arrange = [] {};
    std::int64_t version_offset = 0;
    Kind refused = Kind::NotFound;
  };
  const std::vector<Case> cases = {
      {"unknown instance", "ghost", {}},
      {"unknown executor", "b", {"w1", "ghost"}},
      {"seventeen executors", "b", seventeen, ControlMode::Automatic, [] {}, 0, Kind::InvalidInput},
      {"executor twice", "b", {"w1", "w2", "w1"}, ControlMode::Automatic, [] {}, 0, Kind::InvalidInput},
      {"stale version", "b", {}, ControlMode::Automatic, [] {}, -1, Kind::VersionConflict},
      {"cannot coordinate", "w1", {}, ControlMode::Automatic, [] {}, 0, Kind::Unsupported},
      {"mode not supported", "w2", {}, ControlMode::Fine, [] {}, 0, Kind::Unsupported},
      {"switch blocker", "b", {}, ControlMode::Automatic,
       [this] { services().switch_blocker_texts = {"主控正在回复"}; }, 0, Kind::CoordinatorLocked},
      {"handoff pending", "b", {}, ControlMode::Automatic,
       [this] { seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); }); }, 0, Kind::CoordinatorLocked},
  };
  for (const Case& c : cases) {
    c.arrange();
    const lab_state::LabState before = state();
    const std::uint64_t v = before.version + static_cast<std::uint64_t>(c.version_offset);
    EXPECT_EQ(select_coordinator(e(), "refused", v, c.instance, c.team, c.mode), std::unexpected(c.refused))
        << c.name;
    EXPECT_EQ(state(), before) << c.name;
    EXPECT_TRUE(services().closed.empty()) << c.name;
  }
  services().switch_blocker_texts.clear();
  seed([](lab_state::LabState& s) { s.pending_handoff.reset(); });
  EXPECT_TRUE(select("sixteen", "b", sixteen).has_value());
  ASSERT_TRUE(engine::close(e()));
  EXPECT_EQ(select_coordinator(e(), "closed", 1, "a", {}, ControlMode::Automatic), std::unexpected(Kind::NotFound));
}

TEST_F(SelectionTest, AHandoffCarriesTheSelectionOut) {
  services().hand_over = true;
  const lab_state::LabState before = state();
  ASSERT_TRUE(select("handed", "a").has_value());
  EXPECT_EQ(state(), before);
  EXPECT_EQ(request_of("handed"), std::nullopt);
}

TEST_F(SelectionTest, ANewCoordinatorOrTheSameSelectionAgainClosesTheCurrentSession) {
  lead_with_session("a", "session-a");
  ASSERT_TRUE(select("again", "a").has_value());
  EXPECT_EQ(services().closed, std::vector<std::string>{"session-a"});
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"a", std::nullopt}));

  lead_with_session("a", "session-a2");
  ASSERT_TRUE(select("switch", "b").has_value());
  EXPECT_EQ(services().closed, (std::vector<std::string>{"session-a", "session-a2"}));
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"b", std::nullopt}));
  EXPECT_EQ(services().switch_blocker_asks, 4);
  EXPECT_EQ(services().handoff_blocker_asks, 0);
}

TEST_F(SelectionTest, AFailedCloseIsToldAndStopsTheSelection) {
  lead_with_session("a", "session-a");
  services().close_failure = Kind::Busy;
  const std::uint64_t v = version();
  EXPECT_EQ(select("switch", "b"), std::unexpected(Kind::Busy));
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"a", std::string("session-a")}));
  EXPECT_EQ(request_of("switch"), std::nullopt);
  const auto told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, Kind{Kind::Busy}.message());
  EXPECT_EQ(version(), v + 1);  // the problem notice paused the conversation
}

TEST_F(SelectionTest, ATeamChangeKeepsTheSessionAndAsksTheHandoffBlockers) {
  lead_with_session("a", "session-a");
  services().handoff_blocker_texts = {"主控仍有未送达的输入"};
  EXPECT_EQ(select("team", "a", {"w1"}), std::unexpected(Kind::CoordinatorLocked));
  services().handoff_blocker_texts.clear();
  ASSERT_TRUE(select("team", "a", {"w1"}).has_value());
  EXPECT_TRUE(services().closed.empty());
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"a", std::string("session-a")}));
  EXPECT_EQ(state().executor_ids, std::vector<std::string>{"w1"});
  EXPECT_EQ(services().switch_blocker_asks, 1);  // the first selection only
  EXPECT_EQ(services().handoff_blocker_asks, 2);
}

TEST_F(SelectionTest, AModeChangeSwitchesTheKeptSessionInPlace) {
  struct Case {
    const char* name;
    std::optional<Kind> channel_error;
    bool needs_restart;
    bool ending;
  };
  const std::vector<Case> cases = {
      {"in place", std::nullopt, false, false},
      {"restart needed", std::nullopt, true, true},
  };
  for (const Case& c : cases) {
    engine::LiveSession& session = lead_with_session("a", std::string("session-") + c.name);
    const std::string key = std::string("session-") + c.name;
    channel(key).control_mode_needs_restart = c.needs_restart;
    seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); });
    EXPECT_EQ(select(std::string("locked-") + c.name, "a", {}, ControlMode::Fine),
              std::unexpected(Kind::CoordinatorLocked));
    seed([](lab_state::LabState& s) { s.pending_handoff.reset(); });
    ASSERT_TRUE(select(std::string("mode-") + c.name, "a", {}, ControlMode::Fine)) << c.name;
    EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"a", key})) << c.name;
    EXPECT_EQ(session.control_mode, ControlMode::Fine) << c.name;
    EXPECT_EQ(session.ending, c.ending) << c.name;
    EXPECT_EQ(host().log->count("channel.check_control_mode"), host().log->count("channel.set_control_mode"));
    EXPECT_TRUE(services().closed.empty()) << c.name;
    session.process_closed = true;
  }
  // A live session that cannot take the mode refuses the selection.
  lead_with_session("a", "session-refusing");
  channel("session-refusing").control_mode_error = Kind::Unsupported;
  EXPECT_EQ(select("mode-refused", "a", {}, ControlMode::Fine), std::unexpected(Kind::Unsupported));
  EXPECT_EQ(state().mode, ControlMode::Automatic);
}

TEST_F(SelectionTest, AModeChangeClosesASessionThatNeverStarted) {
  engine::LiveSession& session = lead_with_session("a", "session-fresh");
  session.native_started = false;
  const application::SessionIntent intent{"proj", "a", "codex", "unprobed", "/tmp/profile", "attempt-1",
                                          std::nullopt};
  ASSERT_TRUE(engine::write_session_record(e(), "attempt-1-prepare", "session-fresh",
                                           application::session_command::Prepare{intent}, true));
  ASSERT_TRUE(select("mode", "a", {}, ControlMode::Fine));
  EXPECT_EQ(services().closed, std::vector<std::string>{"session-fresh"});
  EXPECT_EQ(state().coordinator, (lab_state::Coordinator{"a", std::nullopt}));
  EXPECT_EQ(state().mode, ControlMode::Fine);
  EXPECT_EQ(host().log->count("channel.check_control_mode"), 0u);
  EXPECT_EQ(host().log->count("channel.set_control_mode"), 0u);
}

TEST_F(SelectionTest, TheSwitchIsAnnouncedOnlyOnceTheConversationTalks) {
  create(instance("m", "Modelled", "gpt-5"));
  ASSERT_TRUE(select("first", "a"));
  EXPECT_TRUE(notices().empty());
  ASSERT_TRUE(engine::send_message(e(), "talk", version(), "hello"));
  ASSERT_TRUE(select("same", "a", {"w1"}));
  EXPECT_TRUE(notices().empty());
  ASSERT_TRUE(select("to-m", "m"));
  ASSERT_TRUE(select("to-b", "b"));
  const auto told = notices();
  ASSERT_EQ(told.size(), 2u);
  lab_state::ChatMessage expected;
  expected.id = "to-m-coordinator-switch";
  expected.sequence = told[0].sequence;
  expected.author = lab_state::MessageRole::lab;
  expected.kind = lab_state::ChatMessageKind::status;
  expected.delivery = lab_state::MessageDelivery::processed;
  expected.instance_id = "m";
  expected.text = "已将主控切换为 Modelled · gpt-5";
  EXPECT_EQ(told[0], expected);
  EXPECT_EQ(told[1].id, "to-b-coordinator-switch");
  EXPECT_EQ(told[1].text, "已将主控切换为 Label b");

  // The notice id outgrows the identifier limit before the command id does.
  const std::string long_id(494, 'x');
  const lab_state::LabState before = state();
  EXPECT_EQ(select(long_id, "a"), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(request_of(long_id), std::nullopt);
  EXPECT_TRUE(select(long_id, "b", {"w1"}).has_value());
}

TEST_F(SelectionTest, TheBlockerNamesAPendingHandoffFirst) {
  EXPECT_EQ(engine::coordinator_switch_blocker(e()).value(), std::optional<std::string>());
  services().switch_blocker_texts = {"first", "second"};
  EXPECT_EQ(engine::coordinator_switch_blocker(e()).value(), std::optional<std::string>("first"));
  seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); });
  EXPECT_EQ(engine::coordinator_switch_blocker(e()).value(), std::optional<std::string>(engine::kHandoffUnfinished));
  EXPECT_EQ(engine::check_coordinator_switch(e(), false), std::unexpected(Kind::CoordinatorLocked));
  EXPECT_TRUE(engine::check_coordinator_switch(e(), true).has_value());
}

TEST_F(SelectionTest, ThePreparationGivesTheInstanceItsProfileOnce) {
  const json::Value profile = json::Value{{"home", "/profiles/a"}};
  const std::uint64_t v = version();
  const auto prepared = engine::prepare_coordinator_selection(e(), "sel", v, "a", profile, false);
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(*prepared, v + 1);
  EXPECT_EQ(*prepared, version());
  const lab_state::AgentInstance saved = state().instances.at("a");
  EXPECT_TRUE(json::strict_equal(saved.profile, profile));
  EXPECT_EQ(saved.version, 2u);
  EXPECT_TRUE(request_of("sel-local-profile").has_value());
  // A repeat answers the same version whatever happened since.
  ASSERT_TRUE(select_coordinator(e(), "sel", *prepared, "a", {}, ControlMode::Automatic));
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "sel", v, "a", profile, false), prepared);
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "sel", v, "b", profile, false),
            std::unexpected(Kind::IdempotencyConflict));
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "sel", v + 1, "a", profile, false),
            std::unexpected(Kind::IdempotencyConflict));

  // A profile already there stays unless the caller asks to replace it.
  const std::uint64_t now = version();
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "keep", now, "a", json::Value{{"home", "/x"}}, false), now);
  EXPECT_TRUE(json::strict_equal(state().instances.at("a").profile, profile));
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "replace", now, "a", json::Value{{"home", "/x"}}, true),
            now + 1);
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "stale", now, "a", std::nullopt, false),
            std::unexpected(Kind::VersionConflict));
  EXPECT_EQ(engine::prepare_coordinator_selection(e(), "ghost", version(), "ghost", std::nullopt, false),
            std::unexpected(Kind::NotFound));
}

}  // namespace
}  // namespace korvelin::collab
