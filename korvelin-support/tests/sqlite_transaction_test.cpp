#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace sq = korvelin::support::sqlite;
using sq::Condition;
using korvelin::test::get_file;
using sq::testing::ok;
using sq::testing::open_file;
using sq::testing::TempDir;

namespace {

std::vector<std::int64_t> values(sq::Connection& db) {
  return db.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value();
}

TEST(SqliteTransaction, BusyWhileAnotherConnectionHoldsTheWriteLockThenTheWriteGoesThrough) {
  for (const auto mode : {sq::JournalMode::Wal, sq::JournalMode::Delete}) {
    TempDir dir;
    const auto path = dir.file("busy.sqlite");
    auto holder = open_file(path);
    ASSERT_TRUE(ok(holder.set_journal_mode(mode)));
    ASSERT_TRUE(ok(holder.execute("CREATE TABLE t(v)")));
    auto other = open_file(path);  // busy timeout 0: answers at once

    auto held = holder.begin_immediate().value();
    ASSERT_TRUE(ok(holder.execute("INSERT INTO t VALUES(1)")));

    const auto begin = other.begin_immediate();
    ASSERT_FALSE(begin);
    EXPECT_TRUE(begin.error().is_busy()) << begin.error().describe();
    EXPECT_EQ(begin.error().primary_code(), 5);
    const auto write = other.execute("INSERT INTO t VALUES(2)");
    ASSERT_FALSE(write);
    EXPECT_TRUE(write.error().is_busy()) << write.error().describe();
    EXPECT_TRUE(other.autocommit());

    ASSERT_TRUE(ok(held.commit()));
    {
      auto tx = other.begin_immediate().value();
      ASSERT_TRUE(ok(other.execute("INSERT INTO t VALUES(2)")));
      ASSERT_TRUE(ok(tx.commit()));
    }
    auto reader = open_file(path);
    EXPECT_EQ(values(reader), (std::vector<std::int64_t>{1, 2}));
  }
}

TEST(SqliteTransaction, DroppedGuardLeavesTheFileAsItWas) {
  TempDir dir;
  const auto path = dir.file("keep.sqlite");
  {
    auto db = open_file(path);
    ASSERT_TRUE(ok(db.execute_script("CREATE TABLE t(v); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);")));
  }
  // Read only while no connection is open: closing a plain descriptor of a
  // live database file would drop SQLite's locks on it.
  const auto before = get_file(path);
  {
    auto db = open_file(path);
    // An operation that fails half-way returns its error; its guard goes.
    auto operation = [&]() -> sq::SqlResult<void> {
      KV_TRY(auto tx, db.begin_immediate());
      KV_TRY_VOID(db.execute("DELETE FROM t WHERE v=1"));
      KV_TRY_VOID(db.execute("INSERT INTO t VALUES(3)"));
      KV_TRY_VOID(db.execute("CREATE TABLE u(w)"));
      KV_TRY_VOID(db.execute("INSERT INTO nowhere VALUES(4)"));
      return tx.commit();
    };
    EXPECT_EQ(operation().error().condition, Condition::Sqlite);
    EXPECT_TRUE(db.autocommit());
    EXPECT_EQ(values(db), (std::vector<std::int64_t>{1, 2}));
    // Nothing stays open: the next write transaction begins at once.
    auto next = db.begin_immediate();
    EXPECT_TRUE(ok(next));
  }
  EXPECT_EQ(get_file(path), before);
}

TEST(SqliteTransaction, FailedCommitRollsBackAndReports) {
  TempDir dir;
  auto db = open_file(dir.file("fk.sqlite"));
  ASSERT_TRUE(ok(db.set_foreign_keys(true)));
  ASSERT_TRUE(ok(db.execute_script(
      "CREATE TABLE p(id INTEGER PRIMARY KEY);"
      "CREATE TABLE t(v REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);")));
  auto tx = db.begin_immediate().value();
  ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(7)")));  // checked only at COMMIT
  const auto committed = tx.commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code, 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  EXPECT_TRUE(db.autocommit());
  EXPECT_TRUE(values(db).empty());
  // The spent guard does nothing more when it goes.
}

TEST(SqliteTransaction, CommitKeepsAndReadTransactionsTakeNoWriteLock) {
  TempDir dir;
  const auto path = dir.file("c.sqlite");
  auto db = open_file(path);
  auto other = open_file(path);
  ASSERT_TRUE(ok(db.set_journal_mode(sq::JournalMode::Wal)));
  ASSERT_TRUE(ok(db.execute("CREATE TABLE t(v)")));
  {
    auto tx = db.begin_immediate().value();
    ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(1)")));
    ASSERT_TRUE(ok(tx.commit()));
  }
  {
    auto read = db.begin_deferred().value();
    EXPECT_EQ(values(db), (std::vector<std::int64_t>{1}));
    // Another connection can still write while the read is open.
    EXPECT_TRUE(ok(other.execute("INSERT INTO t VALUES(2)")));
    // Transactions do not nest.
    EXPECT_EQ(db.begin_immediate().error().condition, Condition::Sqlite);
    EXPECT_FALSE(db.autocommit());
  }
  EXPECT_TRUE(db.autocommit());
  EXPECT_EQ(values(db), (std::vector<std::int64_t>{1, 2}));
}

}  // namespace
