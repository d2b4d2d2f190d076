#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "korvelin-support/sqlite/backup.hpp"
#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace sq = korvelin::support::sqlite;
using sq::Condition;
using korvelin::test::get_file;
using korvelin::test::put_file;
using sq::testing::ok;
using sq::testing::open_file;
using sq::testing::TempDir;

namespace {

// A WAL database with rows 1 and 2 at user_version 3.
void make_database(const std::string& path) {
  auto db = open_file(path);
  ASSERT_TRUE(ok(db.set_journal_mode(sq::JournalMode::Wal)));
  ASSERT_TRUE(ok(db.execute_script("CREATE TABLE t(v); INSERT INTO t VALUES(1); INSERT INTO t VALUES(2);")));
  ASSERT_TRUE(ok(db.set_user_version(3)));
}

TEST(SqliteBackup, NamesCountFromOneWithoutLeadingZeros) {
  EXPECT_EQ(sq::schema_backup_name("lab.sqlite", 9, 1), "lab.sqlite.schema-v9-backup-1.sqlite");
  EXPECT_EQ(sq::schema_backup_name("collaboration.sqlite", 3, 10), "collaboration.sqlite.schema-v3-backup-10.sqlite");
  EXPECT_EQ(sq::schema_backup_name("projects.sqlite", 0, 10000), "projects.sqlite.schema-v0-backup-10000.sqlite");
}

TEST(SqliteBackup, CopyHoldsTheCommittedStateAsOneSelfContainedFile) {
  TempDir dir;
  const auto path = dir.file("lab.sqlite");
  make_database(path);
  auto db = open_file(path);
  // The migrating connection holds its write transaction with a change made.
  auto tx = db.begin_immediate().value();
  ASSERT_TRUE(ok(db.execute("INSERT INTO t VALUES(99)")));

  const auto copy = sq::backup_before_migration(path, 3);
  ASSERT_TRUE(ok(copy));
  EXPECT_EQ(*copy, dir.file("lab.sqlite.schema-v3-backup-1.sqlite"));
  struct stat info{};
  ASSERT_EQ(::lstat(copy->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_TRUE(ok(tx.commit()));

  auto reader = sq::Connection::open(*copy, {sq::OpenFlags::ReadOnly, std::nullopt, true}).value();
  EXPECT_EQ(reader.journal_mode().value(), "delete");
  EXPECT_EQ(reader.read_u32(sq::Pragma::UserVersion).value(), 3u);
  EXPECT_EQ(reader.query_all<std::int64_t>("SELECT v FROM t ORDER BY v").value(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_FALSE(std::filesystem::exists(*copy + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(*copy + "-journal"));
}

TEST(SqliteBackup, TakenNamesAreSkippedAndLeftAlone) {
  TempDir dir;
  const auto path = dir.file("lab.sqlite");
  make_database(path);
  for (int n = 1; n <= 8; ++n) put_file(dir.file(sq::schema_backup_name("lab.sqlite", 3, n)), "mine");
  // A dangling link counts as taken and is not followed.
  std::filesystem::create_symlink(dir.file("elsewhere"), dir.file(sq::schema_backup_name("lab.sqlite", 3, 9)));

  const auto copy = sq::backup_before_migration(path, 3);
  ASSERT_TRUE(ok(copy));
  EXPECT_EQ(*copy, dir.file("lab.sqlite.schema-v3-backup-10.sqlite"));
  EXPECT_EQ(get_file(dir.file("lab.sqlite.schema-v3-backup-1.sqlite")), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir.file("elsewhere")));
  // Another version has names of its own.
  EXPECT_EQ(sq::backup_before_migration(path, 4).value(), dir.file("lab.sqlite.schema-v4-backup-1.sqlite"));
}

TEST(SqliteBackup, AllNamesTakenIsAFailureThatCreatesNothing) {
  TempDir dir;
  const auto path = dir.file("lab.sqlite");
  make_database(path);
  for (std::uint32_t n = 1; n <= sq::kMaxSchemaBackups; ++n) {
    const auto name = dir.file(sq::schema_backup_name("lab.sqlite", 3, n));
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto before = dir.names();
  EXPECT_EQ(sq::backup_before_migration(path, 3).error().condition, Condition::BackupNamesTaken);
  EXPECT_EQ(dir.names(), before);
}

TEST(SqliteBackup, FailedCopiesLeaveNoFileBehind) {
  TempDir dir;
  const auto wal = dir.file("wal.sqlite");
  make_database(wal);
  // A rollback-journal database whose exclusive lock another connection holds.
  const auto locked = dir.file("locked.sqlite");
  {
    auto db = open_file(locked);
    ASSERT_TRUE(ok(db.execute("CREATE TABLE t(v)")));
  }
  auto locker = open_file(locked);
  auto exclusive = locker.execute("BEGIN EXCLUSIVE");
  ASSERT_TRUE(ok(exclusive));
  put_file(dir.file("text.sqlite"), std::string(4096, 'x'));
  std::filesystem::create_symlink(wal, dir.file("link.sqlite"));
  const auto before = dir.names();

  struct Case {
    std::string path;
    Condition condition;
    int primary;
  };
  const Case cases[] = {
      {locked, Condition::BackupStepBusy, 5},
      {dir.file("text.sqlite"), Condition::Sqlite, 26},     // SQLITE_NOTADB
      {dir.file("missing.sqlite"), Condition::Sqlite, 14},  // SQLITE_CANTOPEN
      {dir.file("link.sqlite"), Condition::Sqlite, 14},     // a link is refused
      {dir.text() + "/", Condition::PathForm, 0},
      {dir.file(".."), Condition::PathForm, 0},
  };
  for (const auto& c : cases) {
    const auto result = sq::backup_before_migration(c.path, 7);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().condition, c.condition) << c.path << ": " << result.error().describe();
    EXPECT_EQ(result.error().primary_code(), c.primary) << c.path;
    EXPECT_FALSE(result.error().is_busy()) << c.path;
  }
  // Waiting for the source's lock changes nothing while the lock stays.
  const auto waited = sq::backup_before_migration(locked, 7, {.source_busy_timeout = std::chrono::milliseconds{20}});
  EXPECT_EQ(waited.error().condition, Condition::BackupStepBusy);
  EXPECT_EQ(dir.names(), before);
  ASSERT_TRUE(ok(locker.execute("ROLLBACK")));

  // Once the lock is gone the same copy succeeds.
  EXPECT_EQ(sq::backup_before_migration(locked, 7).value(), dir.file("locked.sqlite.schema-v7-backup-1.sqlite"));
}

}  // namespace
