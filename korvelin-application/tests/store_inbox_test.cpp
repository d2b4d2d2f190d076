// The inbox of facts: entries written and updated, read back whole or
// refused as damage, and pending entries paged by id.
#include "korvelin-application/sqlite/inbox.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

class StoreInbox : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_store(dir_.file("lab.sqlite")));
    c().execute("INSERT INTO tasks VALUES('t1',1,1,'{}')").value();
  }
  db::Connection& c() { return store_->connection; }

  static InboxEntry entry(std::string id, InboxState state, std::optional<std::string> problem = std::nullopt) {
    const domain::Principal runtime{std::string(kProject), "rt",
                                    domain::Role{domain::role::Runtime{"t1", "r1", "i1"}}};
    const domain::Fact fact{"r1", 1, "i1", domain::FactKind{domain::fact_kind::Exited{domain::ExitOutcome::Failed}}};
    return InboxEntry{runtime, std::move(id), "t1", fact, std::move(problem), state};
  }
  Result<void> write(const InboxEntry& entry, bool update) {
    auto transaction = begin_immediate(*store_);
    if (!transaction) return std::unexpected(transaction.error());
    if (!update) c().execute("INSERT INTO commands VALUES(?1,'t1','[]','')", entry.id).value();
    KV_TRY_VOID(write_inbox_entry(*transaction, entry, update));
    return commit(std::move(*transaction));
  }
  std::vector<std::string> page_ids(const KeysetPage<InboxEntry, std::string>& page) {
    std::vector<std::string> ids;
    for (const auto& item : page.items) ids.push_back(item.id);
    return ids;
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

TEST_F(StoreInbox, AnEntryReadsBackAsWrittenAndAnUpdateChangesOnlyStateAndProblem) {
  const InboxEntry pending = entry("f1", InboxState::Pending, "Domain(UnknownRun)");
  ASSERT_TRUE(ok(write(pending, false)));
  EXPECT_EQ(read_inbox_entry(c(), "f1").value(), pending);

  InboxEntry applied = entry("f1", InboxState::Applied);
  applied.fact.run_id = "r-other";  // an update never rewrites the fact
  ASSERT_TRUE(ok(write(applied, true)));
  InboxEntry expected = pending;
  expected.state = InboxState::Applied;
  expected.problem = std::nullopt;
  EXPECT_EQ(read_inbox_entry(c(), "f1").value(), expected);
  EXPECT_EQ(error_of(read_inbox_entry(c(), "f2")), "NotFound");
}

TEST_F(StoreInbox, AnEntryThatDoesNotReadBackIsACorruptStore) {
  ASSERT_TRUE(ok(write(entry("f1", InboxState::Pending), false)));
  const std::pair<const char*, const char*> damage[] = {
      {"a task id with a space", "INSERT INTO tasks VALUES('t 1',1,1,'{}'); UPDATE inbox SET task_id='t 1'"},
      {"a fact that is not a fact", "UPDATE inbox SET fact='{\"run_id\":\"r1\"}'"},
      {"a principal that is not one", "UPDATE inbox SET principal='[]'"},
  };
  for (const auto& [what, sql] : damage) {
    ASSERT_TRUE(c().execute_script("SAVEPOINT s").has_value());
    ASSERT_TRUE(c().execute_script(sql).has_value()) << what;
    EXPECT_EQ(error_of(read_inbox_entry(c(), "f1")), "CorruptStore") << what;
    ASSERT_TRUE(c().execute_script("ROLLBACK TO s; RELEASE s").has_value());
  }
  // A state that the table refuses cannot be written in the first place.
  EXPECT_FALSE(c().execute("UPDATE inbox SET state='waiting'").has_value());
  auto transaction = begin_immediate(*store_);
  ASSERT_TRUE(ok(transaction));
  EXPECT_EQ(error_of(write_inbox_entry(*transaction, entry("f1", InboxState::Pending), false)), "Storage");
}

TEST_F(StoreInbox, PendingEntriesArePagedByIdAndAppliedOnesNeverShow) {
  for (const char* id : {"a", "b", "b0x", "c"}) ASSERT_TRUE(ok(write(entry(id, InboxState::Pending), false)));
  ASSERT_TRUE(ok(write(entry("b0x", InboxState::Applied), true)));

  auto first = page_pending_inbox(*store_, std::nullopt, 2).value();
  EXPECT_EQ(page_ids(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.next_cursor, "b");
  auto second = page_pending_inbox(*store_, first.next_cursor, 2).value();
  EXPECT_EQ(page_ids(second), std::vector<std::string>{"c"});
  EXPECT_EQ(second.next_cursor, std::nullopt);
  auto exact = page_pending_inbox(*store_, std::nullopt, 3).value();
  EXPECT_EQ(page_ids(exact), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(exact.next_cursor, std::nullopt);
  auto none = page_pending_inbox(*store_, std::nullopt, 0).value();
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.next_cursor, std::nullopt);

  // One damaged entry fails the page that holds it.
  c().execute("UPDATE inbox SET fact='[]' WHERE id='c'").value();
  EXPECT_EQ(error_of(page_pending_inbox(*store_, "b", 2)), "CorruptStore");
  EXPECT_TRUE(ok(page_pending_inbox(*store_, std::nullopt, 2)));
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
