// The team roster and the activity questions: who is listed and engaged in
// a named and an automatic team, the overview's entries and defaults, and
// what counts as a running turn, as stoppable work and as able to
// coordinate.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/engine/instance_settings.hpp"
#include "korvelin-collaboration/engine/roster.hpp"
#include "korvelin-collaboration/tests/engine_user_commands_fixture.hpp"

namespace korvelin::collab {
namespace {

using testing::Kind;

class RosterTest : public testing::UserCommandsFixture {
 protected:
  void SetUp() override {
    UserCommandsFixture::SetUp();
    for (const char* id : {"idle", "live", "parked", "queued", "retrying", "unconfirmed"}) {
      ASSERT_TRUE(engine::update_instance_settings(e(), std::string("create-") + id, 0, instance(id, id),
                                                   std::nullopt));
    }
  }
  std::vector<std::pair<std::string, bool>> engaged() {
    const auto members = engine::team_members(e());
    EXPECT_TRUE(members.has_value());
    std::vector<std::pair<std::string, bool>> out;
    for (const engine::TeamMember& member : members.value_or(std::vector<engine::TeamMember>{})) {
      out.emplace_back(member.instance.instance_id, member.engaged);
    }
    return out;
  }
};

TEST_F(RosterTest, AnAutomaticTeamListsEveryInstanceEngagedByItsWork) {
  live("session-live", "live", false).assignment = engine::SessionAssignment{"t", "r", 1};
  live("session-closed", "idle", false).assignment = engine::SessionAssignment{"t", "r2", 1};
  e().live_sessions.at("session-closed").process_closed = true;
  e().unconfirmed_closures["session-u"] = engine::UnconfirmedClosure{"attempt-u", std::nullopt, "", std::nullopt,
                                                                     "unconfirmed"};
  services().queued = {{"queued", 2}, {"idle", 0}};
  seed([](lab_state::LabState& s) {
    s.parked_sessions["session-p"].worker.instance_id = "parked";
    s.session_resume_retries["session-r"].instance_id = "retrying";
  });
  const std::vector<std::pair<std::string, bool>> expected = {
      {"idle", false}, {"live", true}, {"parked", true}, {"queued", true}, {"retrying", true}, {"unconfirmed", true}};
  EXPECT_EQ(engaged(), expected);
}

TEST_F(RosterTest, ANamedTeamKeepsItsOrderSkipsLostIdsAndIsAllEngaged) {
  seed([](lab_state::LabState& s) {
    s.executor_ids = {"queued", "gone", "idle"};
    s.mode = lab_state::ControlMode::Fine;
  });
  host().no_fine_mode.insert("idle");
  const auto members = engine::team_members(e());
  ASSERT_TRUE(members.has_value());
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ((*members)[0].instance.instance_id, "queued");
  EXPECT_TRUE((*members)[0].engaged);
  EXPECT_TRUE((*members)[0].supported_in_mode);
  EXPECT_EQ((*members)[1].instance.instance_id, "idle");
  EXPECT_TRUE((*members)[1].engaged);
  EXPECT_FALSE((*members)[1].supported_in_mode);
}

TEST_F(RosterTest, TheOverviewFillsEntriesAndDefaults) {
  lab_state::AgentInstance described = instance("idle", "Idle one", "gpt-5", vocab::AgentRuntime::claude());
  described.role_description = "  \n";
  ASSERT_TRUE(engine::update_instance_settings(e(), "describe", 1, described, std::nullopt));
  lab_state::AgentInstance roled = instance("queued", "queued");
  roled.role_description = " reviewer ";
  ASSERT_TRUE(engine::update_instance_settings(e(), "role", 1, roled, std::nullopt));
  services().queued = {{"queued", 3}};
  seed([](lab_state::LabState& s) {
    s.executor_ids = {"queued", "idle"};
    s.coordinator = lab_state::Coordinator{"idle", std::nullopt};
    s.model_choices["queued"].models = {"o3"};
  });
  const auto overview = engine::team_overview(e());
  ASSERT_TRUE(overview.has_value());
  EXPECT_EQ(overview->parallel_limit, 4);
  EXPECT_EQ(overview->return_gather, 3);
  EXPECT_FALSE(overview->team_automatic);
  ASSERT_EQ(overview->entries.size(), 2u);
  engine::TeamEntry queued;
  queued.instance_id = "queued";
  queued.label = "queued";
  queued.runtime = "codex";
  queued.role_description = " reviewer ";
  queued.model_choice = lab_state::ModelChoice{false, {"o3"}};
  queued.queued = 3;
  EXPECT_EQ(overview->entries[0], queued);
  engine::TeamEntry idle;
  idle.instance_id = "idle";
  idle.label = "Idle one";
  idle.runtime = "claude";
  idle.model = "gpt-5";
  idle.coordinator = true;
  EXPECT_EQ(overview->entries[1], idle);
  EXPECT_EQ(overview->members.size(), 2u);

  seed([](lab_state::LabState& s) {
    s.executor_ids.clear();
    s.parallel_limit = 8;
    s.return_gather = 0;
  });
  const auto automatic = engine::team_overview(e());
  ASSERT_TRUE(automatic.has_value());
  EXPECT_EQ(automatic->parallel_limit, 8);
  EXPECT_EQ(automatic->return_gather, 0);
  EXPECT_TRUE(automatic->team_automatic);
  EXPECT_EQ(automatic->entries.size(), 6u);
}

TEST_F(RosterTest, FailuresOfTheReadsAreReturned) {
  services().queued_failure = Kind::Busy;
  EXPECT_EQ(engine::team_members(e()), std::unexpected(Kind::Busy));
  EXPECT_FALSE(engine::team_overview(e()).has_value());
  ASSERT_TRUE(engine::close(e()));
  EXPECT_EQ(engine::team_members(e()), std::unexpected(Kind::NotFound));
  EXPECT_EQ(engine::check_coordinator_capable(e(), "idle"), std::unexpected(Kind::NotFound));
}

TEST_F(RosterTest, RunningTurnsAndStoppableWork) {
  EXPECT_FALSE(engine::has_running_turn(e()));
  EXPECT_FALSE(engine::has_stoppable_work(e()));
  engine::LiveSession& closed = live("session-closed", "live");
  closed.active_turn = "turn-1";
  closed.process_closed = true;
  EXPECT_FALSE(engine::has_running_turn(e()));
  EXPECT_FALSE(engine::has_stoppable_work(e()));
  engine::LiveSession& open = live("session-open", "live");
  EXPECT_FALSE(engine::has_running_turn(e()));
  EXPECT_TRUE(engine::has_stoppable_work(e()));
  open.active_turn = "turn-2";
  EXPECT_TRUE(engine::has_running_turn(e()));
  e().live_sessions.erase("session-open");

  e().unconfirmed_closures["session-u"] = engine::UnconfirmedClosure{"attempt-u", std::nullopt, "", std::nullopt,
                                                                     "live"};
  EXPECT_TRUE(engine::has_stoppable_work(e()));
  e().unconfirmed_closures.clear();

  seed([](lab_state::LabState& s) {
    application::Approval& call = s.approvals["mcp-1"];
    call.id = "mcp-1";
    call.kind = "mcp_call";
    call.instance_id = "live";
    call.payload = json::Value{{"tool", "search"}};
  });
  EXPECT_TRUE(engine::has_stoppable_work(e()));
  ASSERT_TRUE(engine::close(e()));
  EXPECT_FALSE(engine::has_stoppable_work(e()));
}

TEST_F(RosterTest, OnlyAKnownInstanceTheHostRefusesCannotCoordinate) {
  host().no_coordinator = {"idle", "ghost"};
  EXPECT_EQ(engine::check_coordinator_capable(e(), "idle"), std::unexpected(Kind::Unsupported));
  EXPECT_TRUE(engine::check_coordinator_capable(e(), "live").has_value());
  EXPECT_TRUE(engine::check_coordinator_capable(e(), "ghost").has_value());
}

}  // namespace
}  // namespace korvelin::collab
