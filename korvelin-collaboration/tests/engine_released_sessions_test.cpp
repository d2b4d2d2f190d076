// Closing the coordinator sessions that the conversation no longer binds:
// which sessions a pass closes, that every pass closes them again while
// they stay open (a failed close is not forgotten), and that a pending
// handoff releases every coordinator session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/released_sessions.hpp"
#include "korvelin-collaboration/tests/engine_changes_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using Keys = std::vector<std::string>;

class ReleasedSessionsTest : public EngineChangesFixture {
 public:
  // The bound coordinator session, an older one, and sessions that are
  // never released: a side question's, a closed one and a worker's.
  void SetUp() override {
    EngineChangesFixture::SetUp();
    live("s-bound", engine::kCoordinatorRole);
    live("s-old", engine::kCoordinatorRole);
    live("s-side", engine::kCoordinatorRole).side_question_id = "side-1";
    live("s-closed", engine::kCoordinatorRole).process_closed = true;
    live("s-worker", 2, "inst-w");
  }
};

TEST_F(ReleasedSessionsTest, WhatAPassCloses) {
  struct Row {
    const char* name;
    std::function<void(lab_state::LabState&)> edit;
    Keys closed;
  };
  for (const Row& row : std::vector<Row>{
           {"bound coordinator", [](auto& st) { st.coordinator = lab_state::Coordinator{"inst-c", "s-bound"}; },
            {"s-old"}},
           {"coordinator without a session", [](auto& st) { st.coordinator->session_id.reset(); },
            {"s-bound", "s-old"}},
           {"no coordinator", [](auto& st) { st.coordinator.reset(); }, {"s-bound", "s-old"}},
           {"pending handoff",
            [](auto& st) {
              st.coordinator = lab_state::Coordinator{"inst-c", "s-bound"};
              st.pending_handoff = handoff::PendingHandoff{};
            },
            {"s-bound", "s-old"}},
       }) {
    SCOPED_TRACE(row.name);
    seed(row.edit);
    services().closed.clear();
    ASSERT_TRUE(engine::close_released_sessions(e()).has_value());
    EXPECT_EQ(services().closed, row.closed);
  }
}

TEST_F(ReleasedSessionsTest, AFailedCloseEndsThePassAndIsTriedAgain) {
  seed([](auto& st) { st.coordinator.reset(); });
  services().failures.emplace("s-bound", Kind::Busy);
  auto first = engine::close_released_sessions(e());
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), Kind::Busy);
  EXPECT_EQ(services().closed, Keys{"s-bound"});
  services().failures.clear();
  ASSERT_TRUE(engine::close_released_sessions(e()).has_value());
  EXPECT_EQ(services().closed, (Keys{"s-bound", "s-bound", "s-old"}));
}

TEST_F(ReleasedSessionsTest, AClosedEngineClosesNothing) {
  e().closed = true;
  auto result = engine::close_released_sessions(e());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), Kind::NotFound);
  EXPECT_TRUE(services().closed.empty());
}

}  // namespace
}  // namespace korvelin::collab::testing
