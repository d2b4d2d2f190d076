// Running without a coordinator: the stored request, the team, mode and
// authorization after, the former coordinator's session closed after the
// command (and again on a repeat, so a failed close is not forgotten), the
// handoff questions asked first, and the refusals, which store nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/without_coordinator.hpp"
#include "korvelin-collaboration/tests/engine_control_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using Calls = std::vector<std::string>;
using Ids = std::vector<std::string>;
using lab_state::ControlMode;

class WithoutCoordinatorTest : public ControlCommandsTest {
 public:
  void SetUp() override {
    ControlCommandsTest::SetUp();
    seed([](lab_state::LabState& st) {
      for (const char* id : {"inst-a", "inst-b", "inst-c"}) {
        lab_state::AgentInstance instance;
        instance.instance_id = id;
        st.instances.emplace(id, instance);
      }
      st.coordinator = lab_state::Coordinator{"inst-c", "s-c"};
      st.executor_ids = {"inst-a"};
    });
  }
  engine::Status run(const std::string& id, std::uint64_t version, const Ids& team,
                     ControlMode mode = ControlMode::Automatic) {
    return engine::start_without_coordinator(e(), id, version, team, mode);
  }
};

TEST_F(WithoutCoordinatorTest, ClearsTheCoordinatorAndClosesItsSessionAfterwards) {
  live("s-c", engine::kCoordinatorRole);
  live("s-side", engine::kCoordinatorRole).side_question_id = "side-1";
  live("s-closed", engine::kCoordinatorRole).process_closed = true;
  live("s-worker", 2);
  ASSERT_TRUE(run("w1", 1, {"inst-b", "inst-a"}, ControlMode::Fine));
  EXPECT_EQ(request_of("w1"), R"([1,["without_coordinator",["inst-b","inst-a"],"fine"]])");
  const lab_state::LabState after = state();
  EXPECT_EQ(after.coordinator, std::nullopt);
  EXPECT_EQ(after.executor_ids, (Ids{"inst-b", "inst-a"}));
  EXPECT_EQ(after.mode, ControlMode::Fine);
  EXPECT_TRUE(after.authorization.configured);
  EXPECT_TRUE(after.authorization.native_config);
  EXPECT_TRUE(after.authorization.model_calls);
  EXPECT_EQ(recording().calls, (Calls{"try-handoff w1 -", "switch-blockers", "handoff-required -", "close s-c"}));
}

TEST_F(WithoutCoordinatorTest, AFailedCloseIsRetriedByTheRepeat) {
  live("s-c", engine::kCoordinatorRole);
  recording().failures.insert_or_assign("close", Kind::Busy);
  EXPECT_EQ(run("w1", 1, {}).error(), Kind::Busy);
  EXPECT_EQ(state().coordinator, std::nullopt);
  EXPECT_TRUE(state().executor_ids.empty());
  recording().failures.clear();
  recording().calls.clear();
  // The repeat is a replay: no handoff question, no second change, the
  // close again.
  ASSERT_TRUE(run("w1", 1, {}));
  EXPECT_EQ(recording().calls, Calls{"close s-c"});
  EXPECT_EQ(version(), 2u);
}

TEST_F(WithoutCoordinatorTest, OnlyANeverTouchedAuthorizationIsGranted) {
  // An older or hand-written state whose authorization is all off.
  seed([](lab_state::LabState& st) { st.authorization = lab_state::ModelAuthorization{}; });
  ASSERT_TRUE(run("w1", 2, {"inst-a"}));
  EXPECT_EQ(state().authorization.configured, true);
  EXPECT_EQ(state().authorization.native_config, true);
  EXPECT_EQ(state().authorization.model_calls, true);
  // A used turn counts as touched: only `configured` is set.
  seed([](lab_state::LabState& st) {
    st.authorization = lab_state::ModelAuthorization{};
    st.authorization.used_turns = 2;
  });
  ASSERT_TRUE(run("w2", 4, {"inst-b"}));
  EXPECT_EQ(state().authorization.configured, true);
  EXPECT_EQ(state().authorization.native_config, false);
  EXPECT_EQ(state().authorization.model_calls, false);
}

TEST_F(WithoutCoordinatorTest, AHandoffTakesTheChangeOver) {
  recording().hand_over = true;
  ASSERT_TRUE(run("w1", 1, {"inst-b"}));
  EXPECT_EQ(request_of("w1"), std::nullopt);
  EXPECT_EQ(state().coordinator->instance_id, "inst-c");
}

TEST_F(WithoutCoordinatorTest, TheGateAsksTheHandoffBlockersOnlyForATeamChange) {
  recording().coordinator_blockers = {"responding"};
  EXPECT_EQ(run("w1", 1, {"inst-b"}).error(), Kind::CoordinatorLocked);
  EXPECT_EQ(request_of("w1"), std::nullopt);
  recording().coordinator_blockers.clear();
  ASSERT_TRUE(run("w2", 1, {"inst-a"}));
  // Without a coordinator, a new team in the same mode is a team change.
  recording().calls.clear();
  recording().team_blockers = {"pending input"};
  EXPECT_EQ(run("w3", 2, {"inst-b"}).error(), Kind::CoordinatorLocked);
  EXPECT_EQ(recording().of("handoff-blockers").size(), 1u);
  EXPECT_TRUE(recording().of("switch-blockers").empty());
  // Another mode, or the same team, asks the switch blockers.
  recording().calls.clear();
  ASSERT_TRUE(run("w4", 2, {"inst-b"}, ControlMode::Fine));
  ASSERT_TRUE(run("w5", 3, {"inst-b"}, ControlMode::Fine));
  EXPECT_EQ(recording().of("switch-blockers").size(), 2u);
  EXPECT_TRUE(recording().of("handoff-blockers").empty());
}

TEST_F(WithoutCoordinatorTest, RefusalsStoreNothing) {
  Ids seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back("inst-a");
  const struct {
    const char* name;
    std::function<engine::Status()> issue;
    Kind kind;
  } refusals[] = {
      {"seventeen executors", [&] { return run("r1", 1, seventeen); }, Kind::InvalidInput},
      {"an executor twice", [&] { return run("r2", 1, {"inst-a", "inst-a"}); }, Kind::InvalidInput},
      {"an unknown executor", [&] { return run("r3", 1, {"inst-z"}); }, Kind::NotFound},
      {"stale version", [&] { return run("r4", 0, {"inst-a"}); }, Kind::VersionConflict},
      {"handoff required",
       [&] {
         recording().needs_handoff = true;
         auto refused = run("r5", 1, {"inst-a"});
         recording().needs_handoff = false;
         return refused;
       },
       Kind::InvalidTransition},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(refusal.issue().error(), refusal.kind);
    EXPECT_EQ(command_count(), 1);
    EXPECT_EQ(state().coordinator->instance_id, "inst-c");
  }
  ASSERT_TRUE(run("ok", 1, {"inst-a"}));
  EXPECT_EQ(run("ok", 1, {"inst-b"}).error(), Kind::IdempotencyConflict);
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  EXPECT_EQ(run("r6", 3, {"inst-b"}).error(), Kind::CoordinatorLocked);
  e().closed = true;
  EXPECT_EQ(run("r7", 3, {"inst-b"}).error(), Kind::NotFound);
}

}  // namespace
}  // namespace korvelin::collab::testing
