// A native configuration change and the user's restart choice on real
// stores with the fake agent host: which instances are marked, the exact
// request texts, replays (also from the history), the refusals in their
// order with nothing stored, and a scheduled choice driven at once.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/lifecycle/config_change.hpp"
#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/tests/engine_restarts_fixture.hpp"

namespace korvelin::collab {
namespace {

using engine::Kind;
using lab_state::RestartState;
using lab_state::RestartWhen;
namespace lifecycle = engine::lifecycle;
namespace texts = engine::lifecycle::config_change_texts;
using Choice = lifecycle::RestartChoice;

// A host whose answers about a configuration change the test sets.
class ConfigHost : public engine::testing::FakeNativeHost {
 public:
  std::set<std::string> affected{"inst-c", "inst-w"};
  std::set<std::string> shared;
  std::vector<std::string> asked;  // the changes the host was asked about
  bool config_change_affects(const lab_state::AgentInstance& instance, const engine::NativeConfigChange& change,
                             std::string_view) override {
    asked.push_back(json::dump(change));
    return affected.contains(instance.instance_id);
  }
  bool config_change_shared(const lab_state::AgentInstance& instance, const engine::NativeConfigChange&,
                            std::string_view) override {
    return shared.contains(instance.instance_id);
  }
};

class ConfigChangeTest : public testing::RestartsFixture {
 public:
  lifecycle::ConfigChange change() { return {"codex", {"model_provider", "auth", "auth"}, 7}; }

  std::vector<std::string> commands_like(std::string_view pattern) {
    auto rows = e().collab->connection.query_all<std::string>(
        "SELECT id || ' ' || request FROM lab_commands WHERE id LIKE ?1 ORDER BY rowid", std::string(pattern));
    EXPECT_TRUE(rows.has_value());
    return rows.value_or(std::vector<std::string>{});
  }
  // A marker of the running coordinator at `revision` (no request).
  void mark(std::uint64_t revision = 5) {
    seed([&](lab_state::LabState& s) {
      lab_state::RestartMarker marker;
      marker.instance_id = "inst-c";
      marker.revision = revision;
      marker.categories = {"model"};
      marker.instance_change = true;
      marker.targets = {{sid_, attempt_, lab_state::MessageRole::coordinator}};
      s.restart_markers.insert_or_assign("inst-c", marker);
    });
  }
  std::uint64_t version() { return state().version; }
};

TEST_F(ConfigChangeTest, MarksTheAffectedInstancesWithLiveSessionsOnly) {
  run_coordinator(true);
  auto host = std::make_unique<ConfigHost>();
  ConfigHost* config = host.get();
  e().native_host = std::move(host);
  seed([](lab_state::LabState& s) {
    for (const char* id : {"inst-w", "inst-s", "inst-idle"}) {
      s.instances.insert_or_assign(id, instance(id));
    }
    auto claude = instance("inst-claude");
    claude.runtime = *vocab::AgentRuntime::parse("claude");
    s.instances.insert_or_assign("inst-claude", claude);
  });
  config->affected = {"inst-c", "inst-s", "inst-claude"};
  config->shared = {"inst-s"};
  for (const char* id : {"inst-w", "inst-s", "inst-claude"}) {
    engine::LiveSession live;
    live.run_configuration.instance = instance(id);
    live.attempt_id = std::string("attempt-") + id;
    live.role = 2;
    e().live_sessions.insert_or_assign(std::string("session-") + id, std::move(live));
  }
  const std::uint64_t before = version();
  auto marks = lifecycle::native_config_changed(e(), change());
  ASSERT_TRUE(marks.has_value()) << marks.error().code();
  ASSERT_FALSE(config->asked.empty());
  EXPECT_EQ(config->asked[0], R"({"applied_version":7,"changed_keys":["auth","model_provider"],"runtime":"codex"})");
  // inst-idle has no live session; inst-w is not concerned; inst-s's change
  // lies in shared files.
  EXPECT_EQ(*marks, (lifecycle::ConfigChangeMarks{{"inst-c"}, {"inst-s", "inst-w"}}));
  EXPECT_EQ(commands_like("native-config-%"),
            (std::vector<std::string>{
                R"(native-config-codex-7 [null,["native_config_changed","codex",7,["auth","model_provider"]]])"}));
  const auto markers = state().restart_markers;
  ASSERT_EQ(markers.size(), 1u);
  const lab_state::RestartMarker& marker = markers.at("inst-c");
  EXPECT_EQ(marker.revision, before + 1);
  EXPECT_EQ(marker.categories, (std::set<std::string>{"auth", "model_provider"}));
  EXPECT_TRUE(marker.native_config);
  EXPECT_FALSE(marker.instance_change);
  EXPECT_EQ(marker.applied_version, 7u);
  EXPECT_EQ(marker.targets,
            (std::vector<lab_state::RestartTarget>{{sid_, attempt_, lab_state::MessageRole::coordinator}}));

  // The same notice replays; other keys under the same version conflict.
  EXPECT_TRUE(lifecycle::native_config_changed(e(), change()).has_value());
  EXPECT_EQ(version(), before + 1);
  auto other = change();
  other.changed_keys = {"model_provider"};
  config->affected = {"inst-c"};
  EXPECT_EQ(lifecycle::native_config_changed(e(), other).error(), Kind::IdempotencyConflict);
}

TEST_F(ConfigChangeTest, NoLiveSessionWritesNothing) {
  seed_coordinator();
  const std::uint64_t before = version();
  auto marks = lifecycle::native_config_changed(e(), change());
  ASSERT_TRUE(marks.has_value());
  EXPECT_EQ(*marks, lifecycle::ConfigChangeMarks{});
  EXPECT_EQ(version(), before);
}

TEST_F(ConfigChangeTest, EachChoiceStoresItsRequestAndState) {
  struct Case {
    const char* name;
    RestartWhen when;
    std::function<void(ConfigChangeTest&)> arrange;
    RestartState state;
    std::optional<std::string> reason;
    bool with_target;
  };
  const std::vector<Case> cases = {
      {"later", RestartWhen::Later, [](ConfigChangeTest&) {}, RestartState::Deferred,
       std::string(texts::restart_later), true},
      {"now without a coordinator process", RestartWhen::Now, [](ConfigChangeTest& t) { t.e().live_sessions.clear(); },
       RestartState::Deferred, std::string(texts::no_coordinator_process), false},
      {"after the turn while a turn runs", RestartWhen::AfterTurn,
       [](ConfigChangeTest& t) { t.session().active_turn = "turn-1"; }, RestartState::Scheduled, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    mark();
    c.arrange(*this);
    const std::uint64_t before = version();
    const Choice choice{1, 5, static_cast<store::RestartWhen>(c.when)};
    auto stored = lifecycle::restart_instance(e(), "choice-1", "inst-c", choice);
    ASSERT_TRUE(stored.has_value()) << stored.error().code();
    EXPECT_EQ(stored->state, c.state);
    EXPECT_EQ(stored->reason, c.reason);
    EXPECT_EQ(stored->command_id, "choice-1");
    EXPECT_EQ(stored->target_revision, 5u);
    EXPECT_EQ(stored->instance_version, 1u);
    EXPECT_EQ(stored->session_id.has_value(), c.with_target);
    if (c.with_target) {
      EXPECT_EQ(stored->old_attempt_id, attempt_);
    }
    EXPECT_EQ(version(), before + 1) << "one command; the driver records nothing here";
    const std::string when = c.when == RestartWhen::Later ? "later" : c.when == RestartWhen::Now ? "now" : "after_turn";
    EXPECT_EQ(commands_like("choice-1"),
              (std::vector<std::string>{R"(choice-1 [null,["restart_instance","inst-c",{"expected_instance_version":1,)"
                                        R"("target_revision":5,"when":")" + when + R"("}]])"}));
    EXPECT_TRUE(restarts().restart_calls.empty());
  }
}

TEST_F(ConfigChangeTest, AScheduledChoiceIsDrivenAtOnce) {
  run_coordinator(true);
  mark();
  auto stored = lifecycle::restart_instance(e(), "choice-1", "inst-c", Choice{1, 5, store::RestartWhen::Now});
  ASSERT_TRUE(stored.has_value()) << stored.error().code();
  EXPECT_EQ(stored->state, RestartState::Restarting);
  EXPECT_EQ(stored->new_attempt_id, "attempt-resumed");
  EXPECT_EQ(restarts().restart_calls, (std::vector<std::string>{"close " + sid_, "resume " + sid_}));
}

TEST_F(ConfigChangeTest, ARepeatAnswersTheStoredRequestAlsoFromTheHistory) {
  run_coordinator(true);
  mark();
  const Choice later{1, 5, store::RestartWhen::Later};
  auto first = lifecycle::restart_instance(e(), "choice-1", "inst-c", later);
  ASSERT_TRUE(first.has_value());
  const std::uint64_t before = version();
  EXPECT_EQ(lifecycle::restart_instance(e(), "choice-1", "inst-c", later), first);
  EXPECT_EQ(version(), before);
  EXPECT_EQ(lifecycle::restart_instance(e(), "choice-1", "inst-c", Choice{1, 5, store::RestartWhen::Now}).error(),
            Kind::IdempotencyConflict);

  // A newer choice replaces it; the repeat finds it in the history.
  ASSERT_TRUE(lifecycle::restart_instance(e(), "choice-2", "inst-c", later).has_value());
  EXPECT_EQ(state().restart_history.size(), 1u);
  EXPECT_EQ(lifecycle::restart_instance(e(), "choice-1", "inst-c", later), first);

  // Out of the 32 kept: NotFound.
  for (int i = 0; i < 32; ++i) {
    ASSERT_TRUE(lifecycle::restart_instance(e(), "more-" + std::to_string(i), "inst-c", later).has_value());
  }
  EXPECT_EQ(state().restart_history.size(), 32u);
  EXPECT_EQ(lifecycle::restart_instance(e(), "choice-1", "inst-c", later).error(), Kind::NotFound);
}

TEST_F(ConfigChangeTest, ANewerChoiceDefersAScheduledOne) {
  run_coordinator(true);
  mark();
  session().active_turn = "turn-1";  // the scheduled request waits
  ASSERT_TRUE(
      lifecycle::restart_instance(e(), "choice-1", "inst-c", Choice{1, 5, store::RestartWhen::AfterTurn}).has_value());
  ASSERT_TRUE(lifecycle::restart_instance(e(), "choice-2", "inst-c", Choice{1, 5, store::RestartWhen::Later}).has_value());
  const auto history = state().restart_history;
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].command_id, "choice-1");
  EXPECT_EQ(history[0].state, RestartState::Deferred);
  EXPECT_EQ(history[0].reason, "已被之后的选择取代。");
}

TEST_F(ConfigChangeTest, RefusalsStoreNothing) {
  struct Case {
    const char* name;
    std::string command_id;
    std::string instance_id;
    Choice choice;
    std::function<void(ConfigChangeTest&)> arrange;
    Kind expected;
  };
  const Choice now{1, 5, store::RestartWhen::Now};
  const std::vector<Case> cases = {
      {"blank command id", " ", "inst-c", now, [](ConfigChangeTest&) {}, Kind::InvalidInput},
      {"instance id with a control character", "c", "inst\x01", now, [](ConfigChangeTest&) {}, Kind::InvalidInput},
      {"unknown instance", "c", "inst-x", now, [](ConfigChangeTest&) {}, Kind::NotFound},
      {"no marker", "c", "inst-c", now,
       [](ConfigChangeTest& t) { t.seed([](lab_state::LabState& s) { s.restart_markers.clear(); }); },
       Kind::VersionConflict},
      {"another instance version", "c", "inst-c", Choice{2, 5, store::RestartWhen::Now}, [](ConfigChangeTest&) {},
       Kind::VersionConflict},
      {"marker extended since the user saw it", "c", "inst-c", Choice{1, 4, store::RestartWhen::Now},
       [](ConfigChangeTest&) {}, Kind::VersionConflict},
      {"a restart under way", "c", "inst-c", now,
       [](ConfigChangeTest& t) {
         t.seed_request(RestartState::Restarting);
       },
       Kind::InvalidTransition},
      {"engine stopping", "c", "inst-c", now, [](ConfigChangeTest& t) { t.e().stopping = true; },
       Kind::InvalidTransition},
      {"not authorized", "c", "inst-c", now,
       [](ConfigChangeTest& t) { t.seed([](lab_state::LabState& s) { s.authorization.native_config = false; }); },
       Kind::AuthorizationRequired},
      {"now during a turn", "c", "inst-c", now, [](ConfigChangeTest& t) { t.session().active_turn = "turn-1"; },
       Kind::TurnActive},
      {"a handoff pending", "c", "inst-c", Choice{1, 5, store::RestartWhen::Later},
       [](ConfigChangeTest& t) {
         t.seed([](lab_state::LabState& s) { s.pending_handoff.emplace(); });
       },
       Kind::CoordinatorLocked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    run_coordinator(true);
    mark();
    c.arrange(*this);
    const std::uint64_t before = version();
    const auto restarts_before = state().restarts;
    auto refused = lifecycle::restart_instance(e(), c.command_id, c.instance_id, c.choice);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.expected);
    EXPECT_EQ(version(), before);
    EXPECT_EQ(state().restarts, restarts_before);
  }
}

}  // namespace
}  // namespace korvelin::collab
