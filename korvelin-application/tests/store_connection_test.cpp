// The store handle: path checks, transactions that leave nothing behind
// unless committed, the one failure mapping, waiting writers and release.
#include <filesystem>

#include "korvelin-application/tests/store_fixture.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

TEST(StoreFailureMapping, BusyAndLockedAreBusyEverythingElseIsStorage) {
  struct Case {
    db::Condition condition;
    int code;
    ApplicationError expected;
  };
  const Case cases[] = {
      {db::Condition::Sqlite, 5, ApplicationError::Busy},
      {db::Condition::Sqlite, 517, ApplicationError::Busy},  // busy snapshot
      {db::Condition::Sqlite, 261, ApplicationError::Busy},  // busy recovery
      {db::Condition::Sqlite, 6, ApplicationError::Busy},
      {db::Condition::Sqlite, 262, ApplicationError::Busy},  // locked shared cache
      {db::Condition::Sqlite, 19, ApplicationError::Storage},
      {db::Condition::Sqlite, 1, ApplicationError::Storage},
      {db::Condition::Sqlite, 11, ApplicationError::Storage},
      {db::Condition::NoRow, 0, ApplicationError::Storage},
      {db::Condition::ColumnType, 0, ApplicationError::Storage},
      {db::Condition::ParameterCount, 0, ApplicationError::Storage},
      {db::Condition::InvalidPath, 0, ApplicationError::Storage},
      {db::Condition::BackupStepBusy, 5, ApplicationError::Storage},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(map_database_error(db::Error{test.condition, test.code, 0, "m"}), test.expected)
        << db::condition_name(test.condition) << " " << test.code;
  }
}

class StoreConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("lab.sqlite");
    store_.emplace(open_store(path_));
  }
  TaskStore& store() { return *store_; }
  std::int64_t tasks() {
    return store().connection.query_one<std::int64_t>("SELECT count(*) FROM tasks").value();
  }
  Result<void> insert_task(WriteTransaction& transaction, std::string_view id) {
    auto inserted = transaction.connection().execute(
        "INSERT INTO tasks(id,version,steps,projection) VALUES(?1,1,1,'{}')", id);
    if (!inserted) return std::unexpected(map_database_error(inserted.error()));
    return {};
  }

  TempDir dir_;
  std::string path_;
  std::optional<TaskStore> store_;
};

TEST_F(StoreConnection, PathsMustBeAbsoluteWithAFileName) {
  for (const std::string& path :
       std::vector<std::string>{"lab.sqlite", "/", "./lab.sqlite", dir_.text() + "/", dir_.text() + "/.."}) {
    EXPECT_EQ(error_of(open(path, "p")), "InvalidInput") << path;
  }
  EXPECT_EQ(error_of(open(dir_.text() + "/lab\xff.sqlite", "p")), "Storage");
  EXPECT_EQ(error_of(open(dir_.file("missing-dir/lab.sqlite"), "p")), "Storage");
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"lab.sqlite", "lab.sqlite-shm", "lab.sqlite-wal"}));
}

TEST_F(StoreConnection, OpensWithItsSettings) {
  EXPECT_EQ(store().project_id, kProject);
  EXPECT_EQ(store().connection.journal_mode().value(), "wal");
  EXPECT_EQ(store().connection.query_one<std::int64_t>("PRAGMA foreign_keys").value(), 1);
  EXPECT_EQ(store().connection.query_one<std::int64_t>("PRAGMA synchronous").value(), 1);  // NORMAL
  EXPECT_EQ(store().connection.query_one<std::int64_t>("PRAGMA busy_timeout").value(), 5000);
  EXPECT_TRUE(pragma_integer(store(), db::Pragma::DataVersion).has_value());
  EXPECT_EQ(pragma_integer(store(), db::Pragma::UserVersion).value(), 12);
}

TEST_F(StoreConnection, AnEmptyMigrationHistoryIsACorruptStore) {
  store_.reset();
  raw(path_).execute("DELETE FROM schema_migrations").value();
  EXPECT_EQ(error_of(open(path_, std::string(kProject))), "CorruptStore");
}

TEST_F(StoreConnection, CommittedWritesStayAndDroppedOnesLeaveTheFileAsItWas) {
  {
    auto transaction = begin_immediate(store());
    ASSERT_TRUE(ok(transaction));
    ASSERT_TRUE(ok(insert_task(*transaction, "kept")));
    ASSERT_TRUE(ok(commit(std::move(*transaction))));
  }
  {
    auto transaction = begin_immediate(store());
    ASSERT_TRUE(ok(transaction));
    ASSERT_TRUE(ok(insert_task(*transaction, "dropped")));
    ASSERT_TRUE(ok(insert_task(*transaction, "dropped too")));
    EXPECT_EQ(error_of(insert_task(*transaction, "kept")), "Storage");  // primary key
  }
  EXPECT_TRUE(store().connection.autocommit());
  EXPECT_EQ(tasks(), 1);
  // Another connection sees exactly the committed state.
  EXPECT_EQ(raw(path_).query_all<std::string>("SELECT id FROM tasks").value(), std::vector<std::string>{"kept"});
}

TEST_F(StoreConnection, AFailedCommitLeavesNothingOpenAndNothingCommitted) {
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  // A reference checked only at COMMIT makes the commit itself fail.
  ASSERT_TRUE(store().connection.execute_script("PRAGMA defer_foreign_keys=ON").has_value());
  ASSERT_TRUE(ok(insert_task(*transaction, "t1")));
  ASSERT_TRUE(store()
                  .connection.execute("INSERT INTO task_steps VALUES('no such task',1,1,'{}','{}')")
                  .has_value());
  EXPECT_EQ(error_of(commit(std::move(*transaction))), "Storage");
  EXPECT_TRUE(store().connection.autocommit());
  EXPECT_EQ(tasks(), 0);
}

TEST_F(StoreConnection, AWriterWaitsForTheLockThenAnswersBusyAndTheNextWriteIsKept) {
  db::Connection other = raw(path_);
  auto held = other.begin_immediate();
  ASSERT_TRUE(held.has_value());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(begin_immediate(store())), "Busy");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
  EXPECT_TRUE(store().connection.autocommit());

  // A deferred reader is not held up by the writer.
  EXPECT_TRUE(ok(in_read_transaction(store(), [](db::Connection& c) {
    return mapped(c.query_one<std::int64_t>("SELECT count(*) FROM tasks"));
  })));

  ASSERT_TRUE(held->commit().has_value());
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  ASSERT_TRUE(ok(insert_task(*transaction, "after the wait")));
  ASSERT_TRUE(ok(commit(std::move(*transaction))));
  EXPECT_EQ(other.query_one<std::int64_t>("SELECT count(*) FROM tasks").value(), 1);
}

TEST_F(StoreConnection, AReadTransactionSeesOneSnapshotAndRollsBackOnFailure) {
  db::Connection other = raw(path_);
  auto counts = in_read_transaction(store(), [&](db::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
    KV_TRY(const std::int64_t before, mapped(c.query_one<std::int64_t>("SELECT count(*) FROM tasks")));
    EXPECT_TRUE(other.execute("INSERT INTO tasks VALUES('t1',1,1,'{}')").has_value());
    KV_TRY(const std::int64_t after, mapped(c.query_one<std::int64_t>("SELECT count(*) FROM tasks")));
    return std::pair{before, after};
  });
  ASSERT_TRUE(ok(counts));
  EXPECT_EQ(*counts, (std::pair<std::int64_t, std::int64_t>{0, 0}));
  auto failed = in_read_transaction(store(), [](db::Connection& c) -> Result<int> {
    KV_TRY(std::int64_t n, mapped(c.query_one<std::int64_t>("SELECT count(*) FROM no_such_table")));
    return static_cast<int>(n);
  });
  EXPECT_EQ(error_of(failed), "Storage");
  EXPECT_TRUE(store().connection.autocommit());
  EXPECT_EQ(tasks(), 1);
}

TEST_F(StoreConnection, AfterReleaseTheFileCanGoAndTheHandleAnswersStorage) {
  // A cached statement must not keep the file open.
  EXPECT_EQ(tasks(), 0);
  ASSERT_TRUE(ok(release_database(store())));
  std::filesystem::rename(path_, dir_.file("moved.sqlite"));
  for (const char* side : {"-wal", "-shm"}) std::filesystem::remove(path_ + side);
  EXPECT_EQ(error_of(mapped(store().connection.query_one<std::int64_t>("SELECT count(*) FROM tasks"))), "Storage");
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  EXPECT_EQ(error_of(insert_task(*transaction, "t1")), "Storage");
  // The moved file is whole and opens again.
  EXPECT_TRUE(ok(open(dir_.file("moved.sqlite"), std::string(kProject))));
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
