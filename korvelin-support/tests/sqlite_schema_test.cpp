#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-support/sqlite/schema.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace sq = korvelin::support::sqlite;
using sq::testing::ok;

namespace {

TEST(SqliteSchema, ListsTablesIndexesAndColumnsWithoutSqlitesOwn) {
  sq::testing::TempDir dir;
  auto db = sq::testing::open_file(dir.file("schema.sqlite"));
  ASSERT_TRUE(ok(db.execute_script(
      "CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT, message TEXT NOT NULL, "
      "attempt INTEGER NOT NULL DEFAULT 0, kind TEXT GENERATED ALWAYS AS (json_extract(message,'$.kind')) VIRTUAL);"
      "CREATE TABLE tokens(token TEXT UNIQUE, PRIMARY KEY(token));"
      "CREATE INDEX outbox_queued ON outbox(kind,id) WHERE attempt=0;")));

  EXPECT_EQ(sq::table_names(db).value(), (std::vector<std::string>{"outbox", "tokens"}));
  EXPECT_EQ(sq::indexes(db).value(),
            (std::vector<sq::IndexInfo>{
                {"outbox_queued", "outbox", "CREATE INDEX outbox_queued ON outbox(kind,id) WHERE attempt=0"}}));
  EXPECT_EQ(sq::table_columns(db, "outbox").value(),
            (std::vector<sq::ColumnInfo>{
                {"id", "INTEGER", false, std::nullopt, 1, 0},
                {"message", "TEXT", true, std::nullopt, 0, 0},
                {"attempt", "INTEGER", true, "0", 0, 0},
                {"kind", "TEXT", false, std::nullopt, 0, 2},
            }));
  // The table name is bound, never spliced: a hostile name is just absent.
  EXPECT_TRUE(sq::table_columns(db, "outbox'); DROP TABLE outbox; --").value().empty());
  EXPECT_EQ(sq::table_names(db).value().size(), 2u);
}

}  // namespace
