#pragma once
// The command catalogue's tests on a conversation database in a temporary
// directory: a seeding command that puts a document in place, reads of the
// stored request texts and the document, and the tables of rows and
// refusals.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/commands/handoff_commands.hpp"
#include "korvelin-collaboration/commands/idle_commands.hpp"
#include "korvelin-collaboration/commands/library_commands.hpp"
#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/commands/native_questions_commands.hpp"
#include "korvelin-collaboration/commands/recovery_commands.hpp"
#include "korvelin-collaboration/commands/resume_retry_commands.hpp"
#include "korvelin-collaboration/commands/summary_commands.hpp"
#include "korvelin-collaboration/commands/turn_errors_commands.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/tests/feed_rows_fixture.hpp"

namespace korvelin::collab::testing {

// One command of a catalogue: how it is issued, the id and request text it
// is recorded under, and what it changed.
struct CommandRow {
  const char* name;
  std::function<commands::Applied(store::CollaborationStore&)> issue;
  std::string id;
  std::string request;
  std::function<void(const lab_state::LabState&)> check;
};

// The failure of a command's result, whatever its value.
template <class R>
store::StoreResult<void> outcome_of(const R& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A command that the document or its arguments must refuse with `kind`.
struct Refusal {
  template <class F>
  Refusal(const char* name, F issue, vocab::CollaborationErrorKind kind)
      : name(name), issue([issue] { return outcome_of(issue()); }), kind(kind) {}
  const char* name;
  std::function<store::StoreResult<void>()> issue;
  vocab::CollaborationErrorKind kind;
};

class CommandsTest : public FeedRowsTest {
 public:

  // Applies `edit` as one command of its own ("seed-<n>"), so the document
  // is at version n afterwards.
  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    const std::string id = "seed-" + std::to_string(++seeds_);
    auto done = store::execute_command<void>(s(), id, std::nullopt, std::string("[null,\"seed\"]"),
                                             [&](lab_state::LabState& state) -> store::StoreResult<void> {
                                               edit(state);
                                               return {};
                                             });
    ASSERT_TRUE(done.has_value());
  }
  lab_state::LabState state() {
    auto read = store::read_lab_state(s());
    EXPECT_TRUE(read.has_value());
    return read ? *read : lab_state::LabState{};
  }
  std::optional<std::string> request(std::string_view id) {
    auto row = s().connection.query_optional<std::string>("SELECT request FROM lab_commands WHERE id=?1", id);
    EXPECT_TRUE(row.has_value());
    return row ? *row : std::nullopt;
  }
  std::int64_t journal_rows() {
    auto count = s().connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands");
    EXPECT_TRUE(count.has_value());
    return count.value_or(-1);
  }
  // Each row on a database of its own holding the `base` document (version
  // 1): the stored request, the change (version 2), then the same call again
  // as a replay that changes nothing.
  void run_rows(const std::vector<CommandRow>& rows, const std::function<void(lab_state::LabState&)>& base) {
    int n = 0;
    for (const CommandRow& row : rows) {
      SCOPED_TRACE(row.name);
      open("rows-" + std::to_string(++n) + ".sqlite");
      seed(base);
      auto first = row.issue(s());
      ASSERT_TRUE(first.has_value()) << first.error().debug_text();
      EXPECT_FALSE(first->replayed);
      EXPECT_EQ(request(row.id), row.request);
      const lab_state::LabState after = state();
      EXPECT_EQ(after.version, 2u);
      row.check(after);
      auto again = row.issue(s());
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->replayed);
      EXPECT_EQ(state(), after);
    }
  }
  // Every refusal with its kind, and none leaves a trace in the document or
  // the journal.
  void expect_refusals(const std::vector<Refusal>& refusals) {
    const lab_state::LabState before = state();
    const std::int64_t rows = journal_rows();
    for (const Refusal& refusal : refusals) {
      auto result = refusal.issue();
      ASSERT_FALSE(result.has_value()) << refusal.name;
      EXPECT_EQ(result.error(), refusal.kind) << refusal.name;
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(journal_rows(), rows);
  }
  // A fresh id: the prefix and 32 lower-case hexadecimal digits.
  static bool fresh_id(std::string_view id, std::string_view prefix) {
    if (!id.starts_with(prefix) || id.size() != prefix.size() + 32) return false;
    for (char c : id.substr(prefix.size())) {
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
  }

 private:
  int seeds_ = 0;
};

}  // namespace korvelin::collab::testing
