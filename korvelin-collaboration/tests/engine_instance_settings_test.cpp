// Saving an instance's settings: the stored request, versions and their
// history, standing instructions, the checks of the caller's record, the
// coordinator and busy-worker guards, the reasoning-reset mark, the hand-on
// of changed model settings to a running coordinator, and the model switch
// notice.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/selection.hpp"
#include "korvelin-collaboration/engine/send.hpp"
#include "korvelin-collaboration/tests/engine_user_commands_fixture.hpp"

namespace korvelin::collab {
namespace {

using commands::StandingInstructions;
using engine::update_instance_settings;
using testing::Kind;

class InstanceSettingsTest : public testing::UserCommandsFixture {
 protected:
  std::expected<lab_state::AgentInstance, Kind> save(const std::string& command_id, std::uint64_t expected,
                                                     lab_state::AgentInstance record,
                                                     StandingInstructions instructions = std::nullopt) {
    return update_instance_settings(e(), command_id, expected, std::move(record), std::move(instructions));
  }
  lab_state::AgentInstance stored(const std::string& id) { return state().instances.at(id); }
};

TEST_F(InstanceSettingsTest, ANewInstanceStartsAtVersionOneAndEveryVersionIsKept) {
  const auto created = save("create", 0, instance("a"));
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(request_of("create"),
            R"([null,{"instance_id":"a","version":0,"label":"Agent","runtime":"codex","model":null,"profile":null}])");
  EXPECT_EQ(created->version, 1u);
  EXPECT_EQ(*created, stored("a"));

  lab_state::AgentInstance next = *created;
  next.model = "gpt-5";
  next.version = 77;  // the caller's version goes into the request only
  const auto saved = save("edit", 1, next);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(request_of("edit"),
            R"([null,{"instance_id":"a","version":77,"label":"Agent","runtime":"codex","model":"gpt-5",)"
            R"("profile":null}])");
  EXPECT_EQ(saved->version, 2u);
  const auto history = state().instance_versions.at("a");
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.at(1), *created);
  EXPECT_EQ(history.at(2), *saved);

  const lab_state::LabState before = state();
  EXPECT_EQ(save("stale", 1, next), std::unexpected(Kind::VersionConflict));
  EXPECT_EQ(state().version, before.version);
  EXPECT_EQ(request_of("stale"), std::nullopt);
  // The same command again is a replay that answers the stored instance.
  EXPECT_EQ(save("edit", 1, next), saved);
  EXPECT_EQ(state().version, before.version);
}

TEST_F(InstanceSettingsTest, StandingInstructionsAreSetKeptOrRemovedAndGoLastInTheRequest) {
  ASSERT_TRUE(save("create", 0, instance("a"), std::optional<std::string>("Be brief")));
  EXPECT_EQ(request_of("create"), R"([null,{"instance_id":"a","version":0,"label":"Agent","runtime":"codex",)"
                                  R"("model":null,"profile":null,"standing_instructions":"Be brief"}])");
  EXPECT_EQ(state().instance_instructions.at("a"), "Be brief");
  ASSERT_TRUE(save("keep", 1, instance("a", "Renamed")));
  EXPECT_EQ(state().instance_instructions.at("a"), "Be brief");
  ASSERT_TRUE(save("remove", 2, instance("a", "Renamed"), std::optional<std::string>()));
  EXPECT_EQ(request_of("remove"), R"([null,{"instance_id":"a","version":0,"label":"Renamed","runtime":"codex",)"
                                  R"("model":null,"profile":null,"standing_instructions":null}])");
  EXPECT_FALSE(state().instance_instructions.contains("a"));
}

TEST_F(InstanceSettingsTest, TheCallersRecordIsCheckedBeforeAnythingIsWritten) {
  auto with = [](auto edit) {
    lab_state::AgentInstance record = instance("a");
    edit(record);
    return record;
  };
  const auto claude = vocab::AgentRuntime::claude();
  struct Case {
    const char* name;
    lab_state::AgentInstance record;
    StandingInstructions instructions = std::nullopt;
  };
  const std::vector<Case> cases = {
      {"blank instructions", instance("a"), std::optional<std::string>(" \n")},
      {"long instructions", instance("a"), std::optional<std::string>(std::string(16385, 'i'))},
      {"long id", with([](auto& r) { r.instance_id = std::string(513, 'a'); })},
      {"id with a space", with([](auto& r) { r.instance_id = "a b"; })},
      {"blank label", with([](auto& r) { r.label = "\t"; })},
      {"long label", with([](auto& r) { r.label = std::string(16385, 'l'); })},
      {"blank model", with([](auto& r) { r.model = " "; })},
      {"long model", with([](auto& r) { r.model = std::string(16385, 'm'); })},
      {"effort claude does not take", with([&](auto& r) {
         r.runtime = claude;
         r.reasoning_effort = "extreme";
       })},
      {"tier outside codex", with([&](auto& r) {
         r.runtime = claude;
         r.service_tier = "flex";
       })},
      {"unknown tier", with([](auto& r) { r.service_tier = "turbo"; })},
      {"fast mode outside claude", with([](auto& r) { r.fast_mode = false; })},
      {"ultracode outside claude", with([](auto& r) { r.ultracode = true; })},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save("bad", 0, c.record, c.instructions), std::unexpected(Kind::InvalidInput)) << c.name;
  }
  EXPECT_EQ(request_of("bad"), std::nullopt);
  EXPECT_EQ(save("long instructions pass", 0, instance("a"), std::optional<std::string>(std::string(16384, 'i')))
                .has_value(),
            true);
  EXPECT_EQ(save("top", std::numeric_limits<std::uint64_t>::max(), instance("b")),
            std::unexpected(Kind::VersionConflict));
  seed([](lab_state::LabState& s) {
    s.instances["top"] = instance("top");
    s.instances["top"].version = std::numeric_limits<std::uint64_t>::max();
  });
  EXPECT_EQ(save("top", std::numeric_limits<std::uint64_t>::max(), instance("top")),
            std::unexpected(Kind::InvalidInput));
  seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); });
  EXPECT_EQ(save("locked", 1, instance("a")), std::unexpected(Kind::CoordinatorLocked));
  ASSERT_TRUE(engine::close(e()));
  EXPECT_EQ(save("closed", 1, instance("a")), std::unexpected(Kind::NotFound));
}

TEST_F(InstanceSettingsTest, TheTierIsStoredByItsCanonicalName) {
  lab_state::AgentInstance record = instance("a");
  record.service_tier = "fast";
  const auto saved = save("create", 0, record);
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(saved->service_tier, "priority");
  EXPECT_NE(request_of("create")->find(R"("service_tier":"priority")"), std::string::npos);
}

TEST_F(InstanceSettingsTest, ClearingACodexEffortMarksTheNativeResetUntilAnEffortIsSetAgain) {
  struct Step {
    std::optional<std::string> effort;
    bool reset;
  };
  const std::vector<Step> codex = {{"high", false}, {std::nullopt, true}, {std::nullopt, true}, {"low", false},
                                   {std::nullopt, true}};
  std::uint64_t v = 0;
  for (const Step& step : codex) {
    lab_state::AgentInstance record = instance("a");
    record.reasoning_effort = step.effort;
    const auto saved = save("codex-" + std::to_string(v), v, record);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->reasoning_native_reset, step.reset) << "version " << v + 1;
    v = saved->version;
  }
  // Another runtime has no earlier record to go back from.
  lab_state::AgentInstance moved = instance("a", "Agent", std::nullopt, vocab::AgentRuntime::claude());
  const auto claude = save("to-claude", v, moved);
  ASSERT_TRUE(claude.has_value());
  EXPECT_FALSE(claude->reasoning_native_reset);
  const auto back = save("to-codex", claude->version, instance("a"));
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->reasoning_native_reset);
}

TEST_F(InstanceSettingsTest, TheCoordinatorsRuntimeAndProfileAreLockedWhileItsSessionIsRecorded) {
  ASSERT_TRUE(save("create", 0, instance("a")));
  seed([](lab_state::LabState& s) { s.coordinator = lab_state::Coordinator{"a", std::string("session-1")}; });
  EXPECT_TRUE(save("label", 1, instance("a", "Renamed")).has_value());
  EXPECT_EQ(save("runtime", 2, instance("a", "Renamed", std::nullopt, vocab::AgentRuntime::claude())),
            std::unexpected(Kind::CoordinatorLocked));
  lab_state::AgentInstance profiled = instance("a", "Renamed");
  profiled.profile = json::Value{{"dir", "p"}};
  EXPECT_EQ(save("profile", 2, profiled), std::unexpected(Kind::CoordinatorLocked));
  seed([](lab_state::LabState& s) { s.coordinator->session_id.reset(); });
  EXPECT_TRUE(save("profile", 2, profiled).has_value());
}

TEST_F(InstanceSettingsTest, ABusyExecutorKeepsItsRuntimeAndProfile) {
  engine::LiveSession& worker = live("session-w", "w", false);
  worker.assignment = engine::SessionAssignment{"task-1", "run-1", 1};
  worker.run_configuration.instance.runtime = vocab::AgentRuntime::claude();
  EXPECT_EQ(save("create", 0, instance("w")), std::unexpected(Kind::WorkerInstanceBusy));
  const auto claude = vocab::AgentRuntime::claude();
  ASSERT_TRUE(save("create", 0, instance("w", "Worker", std::nullopt, claude)));
  EXPECT_TRUE(save("label", 1, instance("w", "Renamed", std::nullopt, claude)).has_value());
  EXPECT_EQ(save("runtime", 2, instance("w", "Renamed")), std::unexpected(Kind::WorkerInstanceBusy));
  worker.process_closed = true;
  EXPECT_TRUE(save("runtime", 2, instance("w", "Renamed")).has_value());
}

TEST_F(InstanceSettingsTest, ChangedModelSettingsReachALiveCoordinatorOnce) {
  ASSERT_TRUE(save("create", 0, instance("a")));
  ASSERT_TRUE(save("no-session", 1, instance("a", "Agent", "gpt-5")));
  EXPECT_TRUE(services().model_settings.empty());
  live("session-c", "a");
  ASSERT_TRUE(save("label-only", 2, instance("a", "Renamed", "gpt-5")));
  EXPECT_TRUE(services().model_settings.empty());
  const auto saved = save("model", 3, instance("a", "Renamed", "o3"));
  ASSERT_TRUE(saved.has_value());
  ASSERT_EQ(services().model_settings.size(), 1u);
  const testing::ModelSettingsCall& call = services().model_settings[0];
  EXPECT_EQ(call.command_id, "model");
  EXPECT_EQ(call.instance_id, "a");
  EXPECT_EQ(call.changed, std::vector<std::string>{"model"});
  EXPECT_EQ(call.saved, *saved);
  const std::vector<lab_state::RestartTarget> targets = {
      {"session-c", "attempt-session-c", lab_state::MessageRole::coordinator}};
  EXPECT_EQ(call.targets, targets);
  EXPECT_EQ(save("model", 3, instance("a", "Renamed", "o3")), saved);
  EXPECT_EQ(services().model_settings.size(), 1u);
}

TEST_F(InstanceSettingsTest, AFailedHandOnIsToldAndTheSettingsStaySaved) {
  ASSERT_TRUE(save("create", 0, instance("a")));
  live("session-c", "a");
  services().model_settings_failure = Kind::Busy;
  EXPECT_EQ(save("model", 1, instance("a", "Agent", "o3")), std::unexpected(Kind::Busy));
  EXPECT_EQ(stored("a").model, "o3");
  const auto told = notices();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].text, std::string(engine::kModelSettingsSyncFailed) + std::string(Kind{Kind::Busy}.message()));
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
}

TEST_F(InstanceSettingsTest, TheCoordinatorsModelChangeIsAnnouncedOnceTheConversationTalks) {
  ASSERT_TRUE(save("create", 0, instance("a")));
  ASSERT_TRUE(save("create-w", 0, instance("w")));
  ASSERT_TRUE(engine::select_coordinator(e(), "select", version(), "a", {}, lab_state::ControlMode::Automatic));
  ASSERT_TRUE(save("silent", 1, instance("a", "Agent", "gpt-5")));
  EXPECT_TRUE(notices().empty());
  ASSERT_TRUE(engine::send_message(e(), "talk", version(), "hello"));
  struct Step {
    const char* command;
    std::optional<std::string> model;
    std::optional<std::string> text;
  };
  const std::vector<Step> steps = {
      {"same", "gpt-5", std::nullopt},
      {"change", "o3", "已将模型从 gpt-5 切换为 o3"},
      {"clear", std::nullopt, "已将模型从 o3 切换为原生默认"},
      {"set", "gpt-5", "已将模型切换为 gpt-5"},
  };
  for (const Step& step : steps) {
    const std::size_t before = notices().size();
    ASSERT_TRUE(save(step.command, stored("a").version, instance("a", "Agent", step.model)));
    const auto after = notices();
    if (!step.text) {
      EXPECT_EQ(after.size(), before) << step.command;
      continue;
    }
    ASSERT_EQ(after.size(), before + 1) << step.command;
    lab_state::ChatMessage expected;
    expected.id = std::string(step.command) + "-model-switch";
    expected.sequence = after.back().sequence;
    expected.author = lab_state::MessageRole::lab;
    expected.kind = lab_state::ChatMessageKind::status;
    expected.delivery = lab_state::MessageDelivery::processed;
    expected.instance_id = "a";
    expected.text = *step.text;
    EXPECT_EQ(after.back(), expected) << step.command;
  }
  const std::size_t before = notices().size();
  ASSERT_TRUE(save("worker-model", 1, instance("w", "Agent", "o3")));
  EXPECT_EQ(notices().size(), before);
}

TEST_F(InstanceSettingsTest, ANoticeThatCannotBeWrittenFailsTheWholeSave) {
  ASSERT_TRUE(save("create", 0, instance("a")));
  ASSERT_TRUE(engine::select_coordinator(e(), "select", version(), "a", {}, lab_state::ControlMode::Automatic));
  ASSERT_TRUE(engine::send_message(e(), "talk", version(), "hello"));
  lab_state::ChatMessage squatter;
  squatter.id = "taken-model-switch";
  squatter.author = lab_state::MessageRole::lab;
  squatter.kind = lab_state::ChatMessageKind::status;
  squatter.delivery = lab_state::MessageDelivery::processed;
  squatter.text = "something else";
  store::StoredMessageReferences references;
  ASSERT_TRUE(store::append_message_tx(collab(), squatter, references));
  const lab_state::LabState before = state();
  EXPECT_EQ(save("taken", 1, instance("a", "Agent", "o3")), std::unexpected(Kind::IdempotencyConflict));
  const std::string long_id(500, 'x');
  EXPECT_EQ(save(long_id, 1, instance("a", "Agent", "o3")), std::unexpected(Kind::InvalidInput));
  EXPECT_EQ(state(), before);
  EXPECT_EQ(request_of("taken"), std::nullopt);
  // Without a notice due, the same long id passes.
  EXPECT_TRUE(save(long_id, 1, instance("a", "Renamed")).has_value());
}

TEST_F(InstanceSettingsTest, AnIdleAutomaticInstanceIsPrunedWithItsHistoryKept) {
  ASSERT_TRUE(save("create", 0, instance("auto-1"), std::optional<std::string>("Be brief")));
  const lab_state::AgentInstance created = stored("auto-1");
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "prune", "auto-1"), true);
  EXPECT_EQ(request_of("prune"), R"([null,{"prune_idle_auto_instance":"auto-1"}])");
  const lab_state::LabState after = state();
  EXPECT_FALSE(after.instances.contains("auto-1"));
  EXPECT_EQ(after.instance_versions.at("auto-1").at(1), created);
  EXPECT_EQ(after.instance_instructions.at("auto-1"), "Be brief");
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "prune", "auto-1"), false);
  EXPECT_EQ(state().version, after.version);
}

TEST_F(InstanceSettingsTest, AnAutomaticInstanceWithWorkLeftIsKept) {
  ASSERT_TRUE(save("create", 0, instance("auto-1")));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
  };
  const std::vector<Case> cases = {
      {"named team", [&] { seed([](auto& s) { s.executor_ids = {"auto-1"}; }); },
       [&] { seed([](auto& s) { s.executor_ids.clear(); }); }},
      {"coordinator", [&] { seed([](auto& s) { s.coordinator = lab_state::Coordinator{"auto-1", std::nullopt}; }); },
       [&] { seed([](auto& s) { s.coordinator.reset(); }); }},
      {"queued work", [&] { services().queued = {{"auto-1", 1}}; }, [&] { services().queued.clear(); }},
      {"live process", [&] { live("session-l", "auto-1", false); }, [&] { e().live_sessions.clear(); }},
      {"parked session", [&] { seed([](auto& s) { s.parked_sessions["session-p"].worker.instance_id = "auto-1"; }); },
       [&] { seed([](auto& s) { s.parked_sessions.clear(); }); }},
      {"resume retry",
       [&] { seed([](auto& s) { s.session_resume_retries["session-r"].instance_id = "auto-1"; }); },
       [&] { seed([](auto& s) { s.session_resume_retries.clear(); }); }},
      {"unconfirmed closure",
       [&] {
         e().unconfirmed_closures["session-u"] =
             engine::UnconfirmedClosure{"attempt-u", std::nullopt, "", std::nullopt, "auto-1"};
       },
       [&] { e().unconfirmed_closures.clear(); }},
  };
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(engine::prune_idle_auto_instance(e(), "prune", "auto-1"), false) << c.name;
    EXPECT_EQ(request_of("prune"), std::nullopt) << c.name;
    c.undo();
  }
  live("session-closed", "auto-1", false).process_closed = true;
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "unknown", "auto-2"), false);
  seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); });
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "prune", "auto-1"), std::unexpected(Kind::CoordinatorLocked));
  seed([](lab_state::LabState& s) { s.pending_handoff.reset(); });
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "prune", "auto-1"), true);
  ASSERT_TRUE(engine::close(e()));
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "late", "auto-3"), std::unexpected(Kind::NotFound));
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "late", "auto"), false);
  EXPECT_EQ(engine::prune_idle_auto_instance(e(), "late", "manual-1"), false);
}

}  // namespace
}  // namespace korvelin::collab
