#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace ks = korvelin::support;
namespace sq = korvelin::support::sqlite;
using sq::Condition;
using sq::testing::condition_of;
using sq::testing::ok;

namespace {

class SqliteStatement : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ok(db.execute("CREATE TABLE t(v)"))); }
  std::int64_t rows() { return db.query_one<std::int64_t>("SELECT count(*) FROM t").value(); }

  sq::testing::TempDir dir;
  sq::Connection db = sq::testing::open_file(dir.file("s.sqlite"));
};

TEST_F(SqliteStatement, OneStatementPerTextTrailingBlanksAndCommentsAllowed) {
  struct Case {
    std::string sql;
    const char* outcome;
  };
  const Case cases[] = {
      {"SELECT 1", "success"},
      {"SELECT 1;", "success"},
      {"SELECT 1;  \n\t", "success"},
      {"SELECT 1; -- why", "success"},
      {"SELECT 1 /* note */ ;", "success"},
      {"SELECT 1; /* runs to the end", "success"},
      {"SELECT 1;;", "success"},
      {"SELECT 1; SELECT 2", "second_statement"},
      {"SELECT 1; -- x\nSELECT 2", "second_statement"},
      {"SELECT 1; junk", "second_statement"},
      {"", "no_statement"},
      {" -- only a comment", "no_statement"},
      {"SELEC 1", "sqlite"},
      {std::string("SELECT 1\0; DELETE FROM t", 24), "invalid_text"},
      {"SELECT '\xff'", "invalid_text"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(condition_of(db.query_one<std::int64_t>(c.sql)), c.outcome) << c.sql;
  }
}

TEST_F(SqliteStatement, RefusedTextsRunNothing) {
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(1); INSERT INTO t VALUES(2)").error().condition,
            Condition::SecondStatement);
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)").error().condition, Condition::ParameterCount);
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)", 1, 2).error().condition, Condition::ParameterCount);
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(1)", 1).error().condition, Condition::ParameterCount);
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT ?1 + ?2", 1).error().condition, Condition::ParameterCount);
  // Numbered parameters: the count is the highest number.
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?2)", 1).error().condition, Condition::ParameterCount);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)", 7).value(), 1u);
  EXPECT_EQ(rows(), 1);
}

TEST_F(SqliteStatement, ExecutionThatProducesRowsIsRefused) {
  EXPECT_EQ(db.execute("SELECT 1").error().condition, Condition::RowFromExecute);
  // A query without rows has nothing to refuse.
  EXPECT_EQ(db.execute("SELECT v FROM t").value(), 0u);
  // A writing statement with result rows is refused before it writes, so
  // the failure does not hide a change that stayed.
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(5) RETURNING v").error().condition, Condition::RowFromExecute);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.query_one<std::int64_t>("INSERT INTO t VALUES(5) RETURNING v").value(), 5);
  EXPECT_EQ(db.execute("UPDATE t SET v=6").value(), 1u);
}

TEST_F(SqliteStatement, TextOfTwoGibibytesIsTooBigWithoutReachingSqlite) {
  // 2^31-1 bytes of address space without memory behind them: the text is
  // refused by its length alone, before anything reads it.
  const std::size_t size = 2147483647;
  void* area = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(area, MAP_FAILED);
  const std::string_view huge(static_cast<const char*>(area), size);
  auto too_big = [](const auto& result) { return !result && result.error().condition == Condition::Sqlite && result.error().code == 18; };
  EXPECT_TRUE(too_big(db.execute(huge)));
  EXPECT_TRUE(too_big(db.query_optional<std::int64_t>(huge)));
  EXPECT_TRUE(too_big(db.probe(huge)));
  EXPECT_TRUE(too_big(db.execute_script(huge)));
  ::munmap(area, size);
}

TEST_F(SqliteStatement, BindsAndReadsEachTypeAndRefusesAnother) {
  const sq::Blob bytes{0x00, 0xAB, 0x10};
  ASSERT_TRUE(ok(db.execute("CREATE TABLE v(i INTEGER, r REAL, s TEXT, b BLOB, n, e BLOB)")));
  ASSERT_TRUE(ok(db.execute("INSERT INTO v VALUES(?1,?2,?3,?4,?5,?6)", std::int64_t{-42}, 2.5, std::string("é"), bytes,
                            std::optional<std::string>{}, sq::Blob{})));
  auto read = [&]<class T>(int column) {
    auto statement = db.prepare("SELECT i,r,s,b,n,e FROM v").value();
    EXPECT_TRUE(statement->step().value());
    return statement->column<T>(column);
  };
  EXPECT_EQ(read.operator()<std::int64_t>(0).value(), -42);
  EXPECT_EQ(read.operator()<int>(0).value(), -42);
  EXPECT_EQ(read.operator()<double>(0).value(), -42.0);  // an integer reads as a double
  EXPECT_EQ(read.operator()<double>(1).value(), 2.5);
  EXPECT_EQ(read.operator()<std::string>(2).value(), "é");
  EXPECT_EQ(read.operator()<sq::Blob>(3).value(), bytes);
  EXPECT_EQ(read.operator()<std::optional<std::string>>(4).value(), std::nullopt);
  EXPECT_EQ(read.operator()<std::optional<std::int64_t>>(0).value(), -42);
  EXPECT_EQ(read.operator()<sq::Blob>(5).value(), sq::Blob{});  // an empty blob is not NULL

  struct Refusal {
    const char* what;
    sq::SqlResult<void> result;
    Condition condition;
  };
  auto drop = [](auto r) -> sq::SqlResult<void> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const Refusal refusals[] = {
      {"text as integer", drop(read.operator()<std::int64_t>(2)), Condition::ColumnType},
      {"real as integer", drop(read.operator()<std::int64_t>(1)), Condition::ColumnType},
      {"null as text", drop(read.operator()<std::string>(4)), Condition::ColumnType},
      {"blob as text", drop(read.operator()<std::string>(3)), Condition::ColumnType},
      {"text as blob", drop(read.operator()<sq::Blob>(2)), Condition::ColumnType},
      {"no such column", drop(read.operator()<std::int64_t>(6)), Condition::ColumnType},
      {"negative as u64", drop(read.operator()<std::uint64_t>(0)), Condition::OutOfRange},
      {"-42 as bool", drop(read.operator()<bool>(0)), Condition::OutOfRange},
  };
  for (const auto& r : refusals) {
    ASSERT_FALSE(r.result) << r.what;
    EXPECT_EQ(r.result.error().condition, r.condition) << r.what;
  }
  EXPECT_EQ(db.query_one<std::string>("SELECT CAST(x'ff' AS TEXT)").error().condition, Condition::ColumnType);
  EXPECT_EQ(db.query_one<std::uint32_t>("SELECT 4294967296").error().condition, Condition::OutOfRange);
  EXPECT_EQ(db.query_one<std::uint32_t>("SELECT 4294967295").value(), 4294967295u);
}

TEST_F(SqliteStatement, CheckedTextIsBoundAndUncheckedTextReadAsItIs) {
  // A text checked once by its producer is bound without a second check; a
  // column read unchecked gives its bytes to a reader that checks them itself.
  const auto checked = ks::utf8::CheckedText::check("中文 text");
  ASSERT_TRUE(checked.has_value());
  ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(?1)", *checked)));
  EXPECT_EQ(db.query_one<std::string>("SELECT v FROM t").value(), "中文 text");
  EXPECT_EQ(db.query_one<std::string>("SELECT typeof(v) FROM t").value(), "text");
  EXPECT_FALSE(ks::utf8::CheckedText::check("\xC3").has_value());

  EXPECT_EQ(db.query_one<sq::UncheckedText>("SELECT CAST(x'ff41' AS TEXT)").value().bytes, "\xff" "A");
  EXPECT_EQ(db.query_one<sq::UncheckedText>("SELECT v FROM t").value().bytes, "中文 text");
  EXPECT_EQ(db.query_one<sq::UncheckedText>("SELECT x'41'").error().condition, Condition::ColumnType);
  EXPECT_FALSE(db.query_one<std::optional<sq::UncheckedText>>("SELECT NULL").value().has_value());
}

TEST_F(SqliteStatement, BoundValuesOutsideWhatSqliteHoldsAreRefused) {
  const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)", max + 1).error().condition, Condition::OutOfRange);
  EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)", std::string_view("\xc3")).error().condition,
            Condition::InvalidText);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.query_one<std::uint64_t>("SELECT ?1", max).value(), max);
  EXPECT_EQ(db.query_one<std::string>("SELECT typeof(?1)", true).value(), "integer");
  EXPECT_EQ(db.query_one<bool>("SELECT ?1", true).value(), true);
  EXPECT_EQ(db.query_one<std::string>("SELECT typeof(?1)", std::nullopt).value(), "null");
  EXPECT_EQ(db.query_one<std::string>("SELECT typeof(?1)", std::optional<int>{3}).value(), "integer");
  EXPECT_EQ(db.query_one<std::string>("SELECT ?1", "C string").value(), "C string");
  // A NUL inside a bound text is kept.
  EXPECT_EQ(db.query_one<std::string>("SELECT ?1", std::string_view("a\0b", 3)).value(), std::string("a\0b", 3));
}

TEST_F(SqliteStatement, QueryHelpers) {
  for (int v : {3, 1, 2}) ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(?1)", v)));
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT v FROM t WHERE v=?1", 9).error().condition, Condition::NoRow);
  EXPECT_EQ(db.query_optional<std::int64_t>("SELECT v FROM t WHERE v=?1", 9).value(), std::nullopt);
  EXPECT_EQ(db.query_optional<std::int64_t>("SELECT v FROM t WHERE v=?1", 2).value(), 2);
  EXPECT_EQ(db.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value(), (std::vector<std::int64_t>{1, 2, 3}));
  using Pair = std::tuple<std::int64_t, std::string>;
  EXPECT_EQ((db.query_all<std::int64_t, std::string>("SELECT v, 'x' || v FROM t WHERE v>?1 ORDER BY v DESC", 1).value()),
            (std::vector<Pair>{{3, "x3"}, {2, "x2"}}));
  // A row that cannot be read fails the whole query.
  EXPECT_EQ((db.query_all<std::int64_t, std::int64_t>("SELECT v, 'x' FROM t").error().condition),
            Condition::ColumnType);
}

TEST_F(SqliteStatement, StatementCacheReusesWithoutChangingOutcomes) {
  const char* sql = "SELECT ?1";
  const std::size_t cached_before = db.cached_statements();
  const sqlite3_stmt* first = nullptr;
  {
    auto statement = db.prepare(sql).value();
    ASSERT_TRUE(ok(statement->bind_all(5)));
    ASSERT_TRUE(statement->step().value());
    first = statement->native_handle();
  }
  {
    // The same compiled statement, handed back reset with its binding
    // cleared: a stale value must not leak into the next use.
    auto statement = db.prepare(sql).value();
    EXPECT_EQ(statement->native_handle(), first);
    ASSERT_TRUE(statement->step().value());
    EXPECT_EQ(statement->column<std::optional<std::int64_t>>(0).value(), std::nullopt);
  }
  EXPECT_EQ(db.cached_statements(), cached_before + 1);

  // The same text used while it is already running gets a statement of its
  // own, and the two do not disturb each other.
  for (int v : {1, 2}) ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(?1)", v)));
  auto outer = db.prepare("SELECT v FROM t ORDER BY v").value();
  std::vector<std::int64_t> seen;
  while (outer->step().value()) {
    seen.push_back(outer->column<std::int64_t>(0).value());
    EXPECT_EQ(db.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value().size(), 2u);
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{1, 2}));

  // A schema change reaches a cached statement too.
  ASSERT_TRUE(ok(db.query_all<std::int64_t>("SELECT * FROM t")));
  ASSERT_TRUE(ok(db.execute("ALTER TABLE t ADD COLUMN w DEFAULT 9")));
  EXPECT_EQ((db.query_one<std::int64_t, std::int64_t>("SELECT * FROM t ORDER BY v").value()),
            (std::tuple<std::int64_t, std::int64_t>{1, 9}));
}

TEST_F(SqliteStatement, ProbesPrepareWithoutRunningAndAreNeverCached) {
  EXPECT_TRUE(ok(db.probe("SELECT v FROM t LIMIT 0")));
  EXPECT_TRUE(ok(db.probe("INSERT INTO t VALUES(1)")));
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(db.probe("SELECT v,missing FROM t LIMIT 0").error().condition, Condition::Sqlite);
  ASSERT_TRUE(ok(db.execute("DROP TABLE t")));
  const auto gone = db.probe("SELECT v FROM t LIMIT 0");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().primary_code(), 1);
  EXPECT_FALSE(gone.error().is_busy());
}

TEST_F(SqliteStatement, ScriptsRunEveryStatementInOrder) {
  ASSERT_TRUE(ok(db.execute_script(
      "CREATE TABLE a(x); -- first\n"
      "INSERT INTO a VALUES(1); PRAGMA journal_mode; INSERT INTO a VALUES(2);\n"
      "PRAGMA user_version=3; /* done */")));
  EXPECT_EQ(db.query_all<std::int64_t>("SELECT x FROM a ORDER BY x").value(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(db.read_u32(sq::Pragma::UserVersion).value(), 3u);
  EXPECT_TRUE(ok(db.execute_script("")));

  // Inside a transaction a failing statement takes the earlier ones back.
  {
    auto tx = db.begin_immediate().value();
    const auto failed = db.execute_script("INSERT INTO a VALUES(3); INSERT INTO nowhere VALUES(4)");
    EXPECT_EQ(condition_of(failed), "sqlite");
  }
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT count(*) FROM a").value(), 2);
  EXPECT_EQ(db.execute_script("INSERT INTO a VALUES(?1)").error().condition, Condition::ParameterCount);
}

}  // namespace
