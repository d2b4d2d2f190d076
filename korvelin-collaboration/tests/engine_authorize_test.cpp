// The return-gather window and the user's authorization as engine
// operations: the stored requests, the state after, replays, and the
// refusals before and inside the command, which store nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "korvelin-collaboration/engine/authorize.hpp"
#include "korvelin-collaboration/tests/engine_control_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;

class AuthorizeTest : public ControlCommandsTest {};

TEST_F(AuthorizeTest, ReturnGatherWindow) {
  struct Row {
    const char* id;
    std::optional<std::uint8_t> seconds;
    const char* request;
  };
  for (const Row& row : {Row{"g10", 10, R"([null,["return_gather",10]])"},
                         Row{"g0", 0, R"([null,["return_gather",0]])"},
                         Row{"gnull", std::nullopt, R"([null,["return_gather",null]])"}}) {
    SCOPED_TRACE(row.id);
    ASSERT_TRUE(engine::set_return_gather(e(), row.id, row.seconds).has_value());
    EXPECT_EQ(request_of(row.id), row.request);
    EXPECT_EQ(state().return_gather, row.seconds);
  }
  // A retry is a replay; the id with another window a conflict.
  const std::uint64_t before = version();
  EXPECT_TRUE(engine::set_return_gather(e(), "g10", 10).has_value());
  EXPECT_EQ(engine::set_return_gather(e(), "g10", 9).error(), Kind::IdempotencyConflict);
  EXPECT_EQ(engine::set_return_gather(e(), "g11", 11).error(), Kind::InvalidInput);
  EXPECT_EQ(version(), before);
  EXPECT_EQ(state().return_gather, std::nullopt);
  EXPECT_EQ(request_of("g11"), std::nullopt);
}

TEST_F(AuthorizeTest, AuthorizationSwitchesAndLimit) {
  seed([](lab_state::LabState& st) {
    st.authorization.used_turns = 5;
    st.authorization.native_config = true;
    st.authorization.model_calls = true;
  });
  ASSERT_TRUE(engine::authorize(e(), "a1", 1, false, true, 50).has_value());
  EXPECT_EQ(request_of("a1"), "[1,[false,true,50]]");
  lab_state::ModelAuthorization authorization = state().authorization;
  EXPECT_TRUE(authorization.configured);
  EXPECT_FALSE(authorization.native_config);
  EXPECT_TRUE(authorization.model_calls);
  EXPECT_EQ(authorization.max_turns, 50u);
  EXPECT_EQ(authorization.used_turns, 5u);

  // The same request again is a replay under the old version.
  EXPECT_TRUE(engine::authorize(e(), "a1", 1, false, true, 50).has_value());
  EXPECT_EQ(version(), 2u);

  ASSERT_TRUE(engine::authorize(e(), "a-limit", 2, true, true, 10'000).has_value());
  EXPECT_EQ(request_of("a-limit"), "[2,[true,true,10000]]");
  ASSERT_TRUE(engine::authorize(e(), "a-used", 3, true, false, 5).has_value());
  ASSERT_TRUE(engine::authorize(e(), "a-unlimited", 4, true, true, 0).has_value());
  EXPECT_EQ(state().authorization.max_turns, 0u);
}

TEST_F(AuthorizeTest, AuthorizationRefusalsStoreNothing) {
  seed([](lab_state::LabState& st) { st.authorization.used_turns = 5; });
  ASSERT_TRUE(engine::authorize(e(), "a1", 1, true, true, 7).has_value());
  const struct {
    const char* name;
    std::function<engine::Status()> issue;
    Kind kind;
  } refusals[] = {
      {"limit over 10000", [&] { return engine::authorize(e(), "r1", 2, true, true, 10'001); }, Kind::InvalidInput},
      {"limit below the used turns", [&] { return engine::authorize(e(), "r2", 2, true, true, 4); },
       Kind::InvalidInput},
      {"stale version", [&] { return engine::authorize(e(), "r3", 1, true, true, 8); }, Kind::VersionConflict},
      {"id of another request", [&] { return engine::authorize(e(), "a1", 1, true, false, 7); },
       Kind::IdempotencyConflict},
  };
  const std::int64_t rows = command_count();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    EXPECT_EQ(refusal.issue().error(), refusal.kind);
    EXPECT_EQ(command_count(), rows);
    EXPECT_EQ(version(), 2u);
    EXPECT_EQ(state().authorization.max_turns, 7u);
  }
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  EXPECT_EQ(engine::authorize(e(), "r4", 3, true, true, 8).error(), Kind::CoordinatorLocked);
  // The return-gather window carries no version, so a handoff does not stop it.
  EXPECT_TRUE(engine::set_return_gather(e(), "g", 4).has_value());
}

TEST_F(AuthorizeTest, ClosedEngineDoesNothing) {
  e().closed = true;
  EXPECT_EQ(engine::authorize(e(), "a1", 0, true, true, 1).error(), Kind::NotFound);
  EXPECT_EQ(engine::set_return_gather(e(), "g1", 1).error(), Kind::NotFound);
  e().closed = false;
  EXPECT_EQ(command_count(), 0);
}

}  // namespace
}  // namespace korvelin::collab::testing
