// Recording a session's need for a re-ground on a real conversation
// database: a need that an uncarried entry of the same attempt already
// covers writes nothing and answers that entry's id; any other need replaces
// the entry under a fresh id.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/handoff_commands.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"
#include "korvelin-support/testing/fake_clock.hpp"

namespace korvelin::collab::testing {
namespace {

using Reason = lab_state::ContextRegroundReason;

class RegroundPendingTest : public CommandsTest {};

TEST_F(RegroundPendingTest, AnUncarriedNeedOfTheSameAttemptStaysUnlessSomethingNewIsToSay) {
  struct Row {
    const char* name;
    std::string attempt;               // of the new need
    Reason reason;                     // of the new need
    Reason stored_reason;              // of the entry in place
    std::optional<std::string> carried_by;  // of the entry in place
    bool kept;
  };
  const std::vector<Row> rows{
      {"same attempt, same reason", "a1", Reason::Resumed, Reason::Resumed, std::nullopt, true},
      {"same attempt after a compaction", "a1", Reason::Resumed, Reason::Compacted, std::nullopt, true},
      {"a compaction after a resume", "a1", Reason::Compacted, Reason::Resumed, std::nullopt, false},
      {"a new coordinator session after a resume", "a1", Reason::NewCoordinatorSession, Reason::Resumed, std::nullopt,
       false},
      {"another attempt", "a2", Reason::Resumed, Reason::Resumed, std::nullopt, false},
      {"already carried by a turn", "a1", Reason::Resumed, Reason::Resumed, "turn-1", false},
  };
  const support::FakeClock clock(7000);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string stored_id = std::string("reground-stored-") + row.name;
    seed([&](lab_state::LabState& state) {
      state.context_reground_pending.insert_or_assign(
          "s1", lab_state::ContextRegroundPending{stored_id, "a1", row.stored_reason, 1000, row.carried_by});
    });
    const std::int64_t rows_before = journal_rows();

    auto id = commands::mark_reground_pending(s(), "s1", row.attempt, row.reason, clock);
    ASSERT_TRUE(id.has_value()) << id.error().debug_text();

    const lab_state::ContextRegroundPending now = state().context_reground_pending.at("s1");
    if (row.kept) {
      EXPECT_EQ(*id, stored_id);
      EXPECT_EQ(journal_rows(), rows_before);
      EXPECT_EQ(now, (lab_state::ContextRegroundPending{stored_id, "a1", row.stored_reason, 1000, row.carried_by}));
    } else {
      EXPECT_TRUE(fresh_id(*id, "reground-")) << *id;
      EXPECT_EQ(journal_rows(), rows_before + 1);
      EXPECT_EQ(now, (lab_state::ContextRegroundPending{*id, row.attempt, row.reason, 7000, std::nullopt}));
    }
  }
}

TEST_F(RegroundPendingTest, ANeedOfASessionWithoutAnEntryIsRecorded) {
  const support::FakeClock clock(7000);
  auto id = commands::mark_reground_pending(s(), "s9", "a1", Reason::NewCoordinatorSession, clock);
  ASSERT_TRUE(id.has_value()) << id.error().debug_text();
  EXPECT_EQ(state().context_reground_pending.at("s9"),
            (lab_state::ContextRegroundPending{*id, "a1", Reason::NewCoordinatorSession, 7000, std::nullopt}));
}

}  // namespace
}  // namespace korvelin::collab::testing
