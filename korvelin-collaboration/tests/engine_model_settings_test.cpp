// Model settings handed to live coordinator sessions on real stores with the
// fake agent host: what a session takes live, what it leaves for a restart
// (recycling a session never used, otherwise marking it), the markers'
// request texts, and the clearing of a recycled session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/model_settings.hpp"
#include "korvelin-collaboration/tests/engine_restarts_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using engine::LiveSettingOutcome;
using O = LiveSettingOutcome;

class ModelSettingsTest : public testing::RestartsFixture {
 public:
  engine::testing::FakeNativeChannel& channel() {
    return static_cast<engine::testing::FakeNativeChannel&>(*session().channel);
  }
  lab_state::RestartTarget target() { return {sid_, attempt_, lab_state::MessageRole::coordinator}; }
  // The instance as saved with a new model.
  lab_state::AgentInstance saved(std::optional<std::string> model = "gpt-next") {
    lab_state::AgentInstance out = instance(std::string(kCoordinator));
    out.version = 2;
    out.label = "Renamed";
    out.model = std::move(model);
    return out;
  }
  std::vector<std::string> settings_commands() {
    auto rows = e().collab->connection.query_all<std::string>(
        "SELECT id || ' ' || request FROM lab_commands WHERE id LIKE '%-runtime-settings' OR id LIKE "
        "'clear-recycled-restart-%' ORDER BY rowid");
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  void seed_marker(bool native_config, std::set<std::string> categories) {
    seed([&](lab_state::LabState& s) {
      lab_state::RestartMarker marker;
      marker.instance_id = std::string(kCoordinator);
      marker.revision = 3;
      marker.categories = categories;
      marker.native_config = native_config;
      marker.instance_change = !native_config;
      marker.targets = {target()};
      s.restart_markers.insert_or_assign(marker.instance_id, marker);
    });
  }
};

TEST_F(ModelSettingsTest, AConfirmedSessionThatCannotTakeTheModelIsMarked) {
  run_coordinator(true);
  channel().live_settings_outcomes = {O::NotForRunningSession, O::NotApplied, O::Applied, O::NotApplied, O::NotApplied};
  const std::uint64_t before = state().version;
  ASSERT_TRUE(engine::apply_model_settings(e(), "cmd-1", kCoordinator, {"model"}, saved(), {target()}).has_value());
  // A codex model change without a tier of its own also changes the tier,
  // which the session took.
  const auto asked = channel().log->of("channel.apply_live_settings");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(json::dump(asked[0].arguments),
            R"({"fast_mode_changed":false,"model":"gpt-next","model_changed":true,"reasoning_effort_changed":false,)"
            R"("service_tier_changed":true,"session":")" + sid_ + R"(","ultracode_changed":false})");
  EXPECT_EQ(session().settings_pending_restart, (std::set<std::string>{"model"}));
  EXPECT_EQ(session().run_configuration.instance.label, "Renamed");
  EXPECT_EQ(session().run_configuration.instance.version, 2u);
  EXPECT_EQ(session().run_configuration.instance.model, "gpt-test");  // not taken
  EXPECT_TRUE(restarts().restart_calls.empty());
  EXPECT_EQ(settings_commands(),
            (std::vector<std::string>{"cmd-1-runtime-settings [null,[\"inst-c\",[\"service_tier\"],{\"model\":[{"
                                      "\"session_id\":\"" + sid_ + "\",\"attempt_id\":\"" + attempt_ +
                                      "\",\"role\":\"coordinator\"}]}]]"}));
  const auto marker = state().restart_markers.at(std::string(kCoordinator));
  EXPECT_EQ(marker.categories, (std::set<std::string>{"model"}));
  EXPECT_TRUE(marker.instance_change);
  EXPECT_EQ(marker.revision, before + 1);
  EXPECT_EQ(marker.targets, (std::vector<lab_state::RestartTarget>{target()}));
}

TEST_F(ModelSettingsTest, ASessionNeverUsedIsRecycledInsteadOfMarked) {
  run_coordinator(false);
  channel().live_settings_outcomes = {O::NotForRunningSession, O::NotApplied, O::NotApplied, O::NotApplied,
                                      O::NotApplied};
  const std::uint64_t before = state().version;
  ASSERT_TRUE(engine::apply_model_settings(e(), "cmd-1", kCoordinator, {"model"}, saved(), {target()}).has_value());
  EXPECT_EQ(restarts().restart_calls, (std::vector<std::string>{"close " + sid_}));
  EXPECT_EQ(state().version, before);
  EXPECT_TRUE(state().restart_markers.empty());
}

TEST_F(ModelSettingsTest, WhatASessionCannotTakeWaitsForARestart) {
  struct Case {
    const char* name;
    std::function<void(ModelSettingsTest&)> arrange;
    std::vector<std::string> changed;
    std::set<std::string> pending;         // the session's names after
    std::set<std::string> marked;          // the marker's categories after
  };
  const std::vector<Case> cases = {
      {"a refusal defers every changed setting",
       [](ModelSettingsTest& t) { t.channel().live_settings_error = Kind::Busy; }, {"reasoning_effort"},
       {"reasoning_effort"}, {"reasoning_effort"}},
      {"an unchanged setting the session cannot run with",
       [](ModelSettingsTest& t) {
         t.channel().live_settings_outcomes = {O::Applied, O::Applied, O::Applied, O::NotForRunningSession,
                                               O::NotApplied};
       },
       {"reasoning_effort"}, {"fast_mode"}, {"fast_mode"}},
      {"a session whose process closed is not asked",
       [](ModelSettingsTest& t) { t.session().process_closed = true; }, {"reasoning_effort"}, {},
       {"reasoning_effort"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    c.arrange(*this);
    ASSERT_TRUE(engine::apply_model_settings(e(), "cmd-1", kCoordinator, c.changed, saved("gpt-test"), {target()})
                    .has_value());
    EXPECT_EQ(session().settings_pending_restart, c.pending);
    EXPECT_EQ(state().restart_markers.at(std::string(kCoordinator)).categories, c.marked);
  }
}

TEST_F(ModelSettingsTest, TakenSettingsLeaveAMarkerOfInstanceChangesOnly) {
  struct Case {
    const char* name;
    bool native_config;
    bool marker_kept;
    std::size_t commands;
  };
  for (const Case& c : {Case{"instance changes", false, false, 1}, Case{"native configuration", true, true, 0}}) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    seed_marker(c.native_config, {"model"});
    session().settings_pending_restart = {"model"};
    channel().live_settings_outcomes = {O::Applied, O::NotApplied, O::AppliedNextTurn, O::NotApplied, O::NotApplied};
    ASSERT_TRUE(engine::apply_model_settings(e(), "cmd-1", kCoordinator, {"model"}, saved(), {target()}).has_value());
    EXPECT_EQ(session().run_configuration.instance.model, "gpt-next");
    EXPECT_TRUE(session().settings_pending_restart.empty());
    EXPECT_EQ(state().restart_markers.contains(std::string(kCoordinator)), c.marker_kept);
    EXPECT_EQ(settings_commands().size(), c.commands);
  }
}

TEST_F(ModelSettingsTest, ARecycledSessionLeavesTheMarkerOfInstanceChanges) {
  run_coordinator(true);
  seed_marker(true, {"model"});
  ASSERT_TRUE(engine::clear_recycled_restart(e(), kCoordinator, sid_).has_value());
  EXPECT_TRUE(settings_commands().empty()) << "a native configuration marker stays";

  seed_marker(false, {"model"});
  ASSERT_TRUE(engine::clear_recycled_restart(e(), kCoordinator, "session-other").has_value());
  EXPECT_TRUE(settings_commands().empty()) << "a session the marker does not list";

  ASSERT_TRUE(engine::clear_recycled_restart(e(), kCoordinator, sid_).has_value());
  ASSERT_EQ(settings_commands().size(), 1u);
  EXPECT_TRUE(settings_commands()[0].ends_with(" [null,[\"inst-c\",\"" + sid_ + "\"]]"));
  EXPECT_TRUE(state().restart_markers.empty());
}

TEST_F(ModelSettingsTest, ReconcilingASessionHandsItsStaleSettingsOnAgain) {
  run_coordinator(true);
  // Not a started coordinator session: nothing read, nothing asked.
  session().native_started = false;
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), false);
  session().native_started = true;
  session().role = 2;
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), false);
  session().role = engine::kCoordinatorRole;
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), false) << "nothing stale";
  EXPECT_EQ(channel().log->count("channel.apply_live_settings"), 0u);

  // The instance's model moved on; the session cannot take it live.
  seed([](lab_state::LabState& s) { s.instances.begin()->second.model = "gpt-next"; });
  channel().live_settings_outcomes = {O::NotForRunningSession, O::NotApplied, O::NotApplied, O::NotApplied,
                                      O::NotApplied};
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), true);
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), true);
  const auto commands = settings_commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_TRUE(commands[0].starts_with("reconcile-settings-"));
  EXPECT_NE(commands[0].substr(0, 51), commands[1].substr(0, 51));
  EXPECT_EQ(state().restart_markers.at(std::string(kCoordinator)).targets,
            (std::vector<lab_state::RestartTarget>{target()}));

  // Taken live at last: nothing stale afterwards, and no further command.
  channel().live_settings_outcomes = {O::Applied, O::NotApplied, O::Applied, O::NotApplied, O::NotApplied};
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), false);
  EXPECT_EQ(session().run_configuration.instance.model, "gpt-next");
  EXPECT_EQ(engine::reconcile_session_settings(e(), sid_), false);
  EXPECT_EQ(channel().log->count("channel.apply_live_settings"), 3u);
}

}  // namespace
}  // namespace korvelin::collab
