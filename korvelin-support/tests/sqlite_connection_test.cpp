#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace sq = korvelin::support::sqlite;
using sq::Condition;
using sq::Pragma;
using sq::testing::condition_of;
using sq::testing::ok;
using sq::testing::open_file;
using sq::testing::TempDir;

namespace {

// The files this process holds open, by the kernel's account (read through
// /proc links, without opening any of them).
std::vector<std::string> open_files() {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec) out.push_back(target.string());
  }
  return out;
}

bool holds_open(const std::string& path) {
  for (const auto& file : open_files()) {
    if (file == path || file == path + "-wal" || file == path + "-shm") return true;
  }
  return false;
}

TEST(SqliteError, BusyIsPrimaryCodeFiveOrSixOfSqliteOnly) {
  struct Case {
    Condition condition;
    int code;
    bool busy;
  };
  const Case cases[] = {
      {Condition::Sqlite, 5, true},     // SQLITE_BUSY
      {Condition::Sqlite, 6, true},     // SQLITE_LOCKED
      {Condition::Sqlite, 261, true},   // SQLITE_BUSY_RECOVERY
      {Condition::Sqlite, 517, true},   // SQLITE_BUSY_SNAPSHOT
      {Condition::Sqlite, 773, true},   // SQLITE_BUSY_TIMEOUT
      {Condition::Sqlite, 262, true},   // SQLITE_LOCKED_SHAREDCACHE
      {Condition::Sqlite, 1, false},    // SQLITE_ERROR
      {Condition::Sqlite, 18, false},   // SQLITE_TOOBIG
      {Condition::Sqlite, 787, false},  // SQLITE_CONSTRAINT_FOREIGNKEY
      {Condition::BackupStepBusy, 5, false},
      {Condition::NoRow, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ((sq::Error{c.condition, c.code, 0, ""}.is_busy()), c.busy) << c.code;
  }
}

TEST(SqliteConnection, PathsAreCheckedBeforeAnythingIsTouched) {
  TempDir dir;
  struct Case {
    std::string path;
    bool require_absolute;
    const char* outcome;
  };
  const Case cases[] = {
      {"relative.sqlite", true, "path_form"},
      {"/", true, "path_form"},
      {dir.text() + "/", true, "path_form"},
      {dir.text() + "/.", true, "path_form"},
      {dir.text() + "/..", true, "path_form"},
      {"rel\xff.sqlite", true, "path_form"},  // the form is judged first
      {dir.text() + std::string("/nul\0.sqlite", 12), true, "invalid_path"},
      {dir.file("bad\xff.sqlite"), true, "invalid_path"},
      {dir.file("bad\xff.sqlite"), false, "invalid_path"},
      {dir.file("good.sqlite"), true, "success"},
  };
  for (const auto& c : cases) {
    sq::OpenOptions options;
    options.require_absolute_path = c.require_absolute;
    EXPECT_EQ(condition_of(sq::Connection::open(c.path, options)), c.outcome) << c.path;
  }
  EXPECT_EQ(dir.names(), (std::set<std::string>{"good.sqlite"}));
}

TEST(SqliteConnection, OpenFlagsDecideCreationAndLinks) {
  TempDir dir;
  const sq::OpenOptions existing_only{sq::OpenFlags::ReadWrite | sq::OpenFlags::NoMutex, std::nullopt, true};
  const auto missing = sq::Connection::open(dir.file("missing.sqlite"), existing_only);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().primary_code(), 14);  // SQLITE_CANTOPEN
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing.sqlite")));

  {
    auto real = open_file(dir.file("real.sqlite"));
    ASSERT_TRUE(ok(real.execute("CREATE TABLE t(v)")));
  }
  std::filesystem::create_symlink(dir.file("real.sqlite"), dir.file("link.sqlite"));
  sq::OpenOptions no_follow;
  no_follow.flags = no_follow.flags | sq::OpenFlags::NoFollow;
  const auto refused = sq::Connection::open(dir.file("link.sqlite"), no_follow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, 1550);  // SQLITE_CANTOPEN_SYMLINK
  EXPECT_FALSE(refused.error().is_busy());

  // Without the flag the link is followed.
  auto followed = open_file(dir.file("link.sqlite"));
  EXPECT_TRUE(ok(followed.probe("SELECT v FROM t LIMIT 0")));
  // A read-only connection cannot write.
  auto reader = sq::Connection::open(dir.file("real.sqlite"), {sq::OpenFlags::ReadOnly, std::nullopt, false}).value();
  EXPECT_EQ(reader.execute("INSERT INTO t VALUES(1)").error().primary_code(), 8);  // SQLITE_READONLY
}

TEST(SqliteConnection, PragmasReadAsTheAskedKind) {
  TempDir dir;
  auto db = open_file(dir.file("p.sqlite"));
  struct Case {
    const char* set;
    Pragma pragma;
    const char* as_u32;
    const char* as_i64;
    const char* as_u64;
  };
  // Each read answers the value as text or its failure's condition.
  const Case cases[] = {
      {"PRAGMA user_version=0", Pragma::UserVersion, "0", "0", "0"},
      {"PRAGMA user_version=2147483647", Pragma::UserVersion, "2147483647", "2147483647", "2147483647"},
      {"PRAGMA application_id=1263946818", Pragma::ApplicationId, "1263946818", "1263946818", "1263946818"},
      {"PRAGMA application_id=-5", Pragma::ApplicationId, "out_of_range", "-5", "out_of_range"},
      {"PRAGMA user_version=-1", Pragma::UserVersion, "out_of_range", "-1", "out_of_range"},
  };
  auto show = [](const auto& result) { return result ? std::to_string(*result) : condition_of(result); };
  for (const auto& c : cases) {
    ASSERT_TRUE(ok(db.execute(c.set)));
    EXPECT_EQ(show(db.read_u32(c.pragma)), c.as_u32) << c.set;
    EXPECT_EQ(show(db.read_i64(c.pragma)), c.as_i64) << c.set;
    EXPECT_EQ(show(db.read_u64(c.pragma)), c.as_u64) << c.set;
  }

  ASSERT_TRUE(ok(db.set_application_id(sq::application_id_of("KVLB"))));
  ASSERT_TRUE(ok(db.set_user_version(12)));
  EXPECT_EQ(db.read_u32(Pragma::ApplicationId).value(), 0x4B564C42u);
  EXPECT_EQ(db.read_u32(Pragma::UserVersion).value(), 12u);
  // A value that would be stored negative is refused, and nothing changes.
  EXPECT_EQ(db.set_application_id(0x80000000u).error().condition, Condition::OutOfRange);
  EXPECT_EQ(db.read_u32(Pragma::ApplicationId).value(), 0x4B564C42u);
}

TEST(SqliteConnection, DataVersionChangesOnlyForOtherConnectionsCommits) {
  TempDir dir;
  auto a = open_file(dir.file("d.sqlite"));
  auto b = open_file(dir.file("d.sqlite"));
  ASSERT_TRUE(ok(a.set_journal_mode(sq::JournalMode::Wal)));
  ASSERT_TRUE(ok(a.execute("CREATE TABLE t(v)")));
  const auto start = a.data_version().value();
  EXPECT_EQ(a.data_version().value(), start);
  ASSERT_TRUE(ok(a.execute("INSERT INTO t VALUES(1)")));
  EXPECT_EQ(a.data_version().value(), start);
  ASSERT_TRUE(ok(b.execute("INSERT INTO t VALUES(2)")));
  EXPECT_NE(a.data_version().value(), start);
}

TEST(SqliteConnection, SettingsTakeEffect) {
  TempDir dir;
  auto db = open_file(dir.file("s.sqlite"));
  EXPECT_EQ(db.set_journal_mode(sq::JournalMode::Wal).value(), "wal");
  EXPECT_EQ(db.journal_mode().value(), "wal");
  ASSERT_TRUE(ok(db.set_synchronous(sq::Synchronous::Normal)));
  EXPECT_EQ(db.query_one<std::int64_t>("PRAGMA synchronous").value(), 1);
  ASSERT_TRUE(ok(db.set_foreign_keys(true)));
  ASSERT_TRUE(ok(db.execute_script("CREATE TABLE p(id INTEGER PRIMARY KEY); CREATE TABLE c(p REFERENCES p(id));")));
  EXPECT_EQ(db.execute("INSERT INTO c VALUES(1)").error().code, 787);  // SQLITE_CONSTRAINT_FOREIGNKEY
  EXPECT_EQ(db.set_busy_timeout(std::chrono::milliseconds{-1}).error().condition, Condition::OutOfRange);

  // An in-memory database keeps its own journal mode and says so.
  auto memory = sq::Connection::open(":memory:", {}).value();
  EXPECT_EQ(memory.set_journal_mode(sq::JournalMode::Wal).value(), "memory");
}

TEST(SqliteConnection, ReleaseLetsGoOfTheFileAndKeepsTheHandle) {
  TempDir dir;
  const auto path = dir.file("lab.sqlite");
  auto db = open_file(path);
  ASSERT_TRUE(ok(db.set_journal_mode(sq::JournalMode::Wal)));
  ASSERT_TRUE(ok(db.execute("CREATE TABLE t(v)")));
  ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(?1)", 7)));
  EXPECT_GT(db.cached_statements(), 0u);
  ASSERT_TRUE(holds_open(path));

  {
    // A statement still out would keep the file open: refused, nothing lost.
    auto statement = db.prepare("SELECT v FROM t").value();
    EXPECT_EQ(db.release().error().condition, Condition::StatementsInUse);
    EXPECT_EQ(db.close().error().condition, Condition::StatementsInUse);
  }
  EXPECT_EQ(db.query_one<std::int64_t>("SELECT v FROM t").value(), 7);

  ASSERT_TRUE(ok(db.release()));
  EXPECT_FALSE(holds_open(path));
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  EXPECT_EQ(db.cached_statements(), 0u);
  const auto after = db.query_one<std::int64_t>("SELECT v FROM t");
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().condition, Condition::Sqlite);
  EXPECT_FALSE(after.error().is_busy());

  const auto moved = dir.file("moved.sqlite");
  ASSERT_EQ(::rename(path.c_str(), moved.c_str()), 0);
  auto reopened = open_file(moved);
  EXPECT_EQ(reopened.query_one<std::int64_t>("SELECT v FROM t").value(), 7);
}

TEST(SqliteConnection, CloseIsReportedAndFinal) {
  TempDir dir;
  auto db = open_file(dir.file("c.sqlite"));
  ASSERT_TRUE(ok(db.execute("CREATE TABLE t(v)")));
  ASSERT_TRUE(ok(db.close()));
  EXPECT_FALSE(holds_open(dir.file("c.sqlite")));
  EXPECT_EQ(db.execute("SELECT 1").error().condition, Condition::Closed);
  EXPECT_EQ(db.begin_immediate().error().condition, Condition::Closed);
  EXPECT_TRUE(ok(db.close()));

  // A moved-from connection is closed too; the moved-to one works.
  auto a = open_file(dir.file("c.sqlite"));
  sq::Connection b = std::move(a);
  EXPECT_EQ(a.execute("SELECT 1").error().condition, Condition::Closed);  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(ok(b.probe("SELECT v FROM t")));
}

}  // namespace
