// Opening, creating and migrating collaboration.sqlite on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>

#include "korvelin-collaboration/store/backup.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-collaboration/store/schema.hpp"
#include "korvelin-support/sqlite/backup.hpp"
#include "korvelin-support/sqlite/schema.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace db = korvelin::support::sqlite;
namespace schema = korvelin::collab::store::schema;
using Kind = korvelin::vocab::CollaborationErrorKind;
using TempDir = korvelin::support::sqlite::testing::TempDir;

constexpr std::string_view kProject = "proj-1";

db::Connection raw(const std::string& path) {
  auto connection = db::Connection::open(path, {});
  EXPECT_TRUE(connection.has_value());
  return std::move(*connection);
}

std::int64_t count(db::Connection& c, std::string_view sql) {
  auto row = c.query_one<std::int64_t>(sql);
  EXPECT_TRUE(row.has_value()) << sql;
  return row ? *row : -1;
}

// A file at `version` as the steps describe it: the creating script, each
// later step with its journal row (identity from version 10), and the
// document row of `project`.
void build_fixture(const std::string& path, std::uint32_t version, std::string_view project = kProject) {
  auto c = raw(path);
  for (std::uint32_t v = 1; v <= version; ++v) {
    for (std::string_view batch : schema::step_batches(v)) ASSERT_TRUE(c.execute_script(batch).has_value()) << v;
    if (v == 10) {
      ASSERT_TRUE(c.execute("INSERT INTO conversation_identity(singleton,id) VALUES(1,?1)",
                            std::string("conversation-0123456789abcdef0123456789abcdef")));
    }
    if (v >= 2) {
      ASSERT_TRUE(c.execute("INSERT INTO conversation_migrations VALUES(?1,NULL)", static_cast<std::int64_t>(v)));
    }
  }
  auto doc = store::lab_state_texts().fresh(project);
  ASSERT_TRUE(c.execute("INSERT INTO lab_state(singleton,project,state) VALUES(1,?1,?2)", project, *doc));
}

std::uint32_t user_version(const std::string& path) {
  auto c = raw(path);
  return *c.read_u32(db::Pragma::UserVersion);
}

std::vector<std::string> backups(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& name : dir.names())
    if (name.find(".schema-v") != std::string::npos) out.push_back(name);
  return out;
}

TEST(CollaborationOpen, CreatesVersion15AndReopensUnchanged) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  std::string conversation;
  {
    auto opened = store::open_collaboration_store(path, kProject, true);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->project_id, kProject);
    EXPECT_TRUE(std::regex_match(opened->conversation_id, std::regex("conversation-[0-9a-f]{32}")));
    conversation = opened->conversation_id;
    auto& c = opened->connection;
    EXPECT_EQ(*c.read_u32(db::Pragma::UserVersion), 15u);
    EXPECT_EQ(count(c, "SELECT count(*) FROM conversation_migrations WHERE backup_path IS NULL"), 14);
    EXPECT_EQ(count(c, "SELECT min(version)*100+max(version) FROM conversation_migrations"), 215);
    EXPECT_EQ(count(c, "SELECT value FROM feed_counters WHERE name='rev'"), 0);
    EXPECT_EQ(count(c, "SELECT value FROM feed_counters WHERE name='order'"), 0);
    EXPECT_EQ(count(c, "SELECT count(*) FROM lab_state WHERE project='proj-1'"), 1);
    EXPECT_EQ(*c.query_one<std::string>("SELECT state FROM lab_state"),
              korvelin::collab::lab_state::LabState::initial("proj-1").to_json());
    EXPECT_EQ(*c.journal_mode(), "wal");
  }
  auto reopened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(reopened.has_value());
  EXPECT_EQ(reopened->conversation_id, conversation);
  EXPECT_EQ(count(reopened->connection, "SELECT count(*) FROM conversation_migrations"), 14);
  EXPECT_TRUE(backups(dir).empty());
}

// Every older version migrates to 15 with exactly one copy, recorded in the
// row of the first step it ran; the copy is the file as it was.
TEST(CollaborationOpen, MigratesEachOlderVersionWithOneCopy) {
  for (std::uint32_t from = 1; from < schema::kCurrentVersion; ++from) {
    SCOPED_TRACE(from);
    TempDir dir;
    const std::string path = dir.file("collaboration.sqlite");
    build_fixture(path, from);
    auto opened = store::open_collaboration_store(path, kProject, false);
    ASSERT_TRUE(opened.has_value()) << static_cast<int>(opened.error().tag());
    auto& c = opened->connection;
    EXPECT_EQ(*c.read_u32(db::Pragma::UserVersion), 15u);
    const std::string copy_name = "collaboration.sqlite.schema-v" + std::to_string(from) + "-backup-1.sqlite";
    EXPECT_EQ(backups(dir), std::vector<std::string>{copy_name});
    auto first = c.query_one<std::optional<std::string>>("SELECT backup_path FROM conversation_migrations WHERE version=?1",
                                                         static_cast<std::int64_t>(from + 1));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, dir.file(copy_name));
    EXPECT_EQ(count(c, "SELECT count(*) FROM conversation_migrations WHERE backup_path IS NOT NULL"), 1);
    EXPECT_EQ(user_version(dir.file(copy_name)), from);
  }
}

TEST(CollaborationOpen, NextFreeCopyNumberAndIdentityKept) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 12);
  { std::ofstream taken(dir.file("collaboration.sqlite.schema-v12-backup-1.sqlite")); }
  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->conversation_id, "conversation-0123456789abcdef0123456789abcdef");
  auto row = opened->connection.query_one<std::string>("SELECT backup_path FROM conversation_migrations WHERE version=13");
  EXPECT_EQ(*row, dir.file("collaboration.sqlite.schema-v12-backup-2.sqlite"));
}

// Everything a file holds, read through SQLite: its version, its schema
// objects and every row of every table in row order.
std::vector<std::string> contents(const std::string& path) {
  auto c = db::Connection::open(path, {db::OpenFlags::ReadOnly, std::nullopt, true});
  EXPECT_TRUE(c.has_value());
  std::vector<std::string> out{"user_version " + std::to_string(*c->read_u32(db::Pragma::UserVersion))};
  auto objects = c->query_all<std::string, std::string, std::optional<std::string>>(
      "SELECT type,name,sql FROM sqlite_master ORDER BY name");
  for (const auto& [type, name, sql] : *objects) {
    out.push_back(type + " " + name + " " + sql.value_or(""));
    if (type != "table") continue;
    std::string columns;
    const auto table = db::table_columns(*c, name);
    for (const auto& column : table.value()) columns += (columns.empty() ? "\"" : ",\"") + column.name + "\"";
    const auto rows = c->query_all<std::string>("SELECT json_array(" + columns + ") FROM \"" + name + "\"");
    for (const auto& row : rows.value()) out.push_back(name + " " + row);
  }
  return out;
}

// One opening migrates 3 to 15 and takes one copy, named for version 3 (the
// version before the first step), recorded in the step to 4 only: a
// complete database in journal mode DELETE with nothing beside it, holding
// exactly what the file held before the opening (the committed rows of the
// WAL included).
TEST(CollaborationOpen, TheBackupCopyIsTheFileAsItWas) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 3);
  auto writer = raw(path);
  ASSERT_EQ(*writer.set_journal_mode(db::JournalMode::Wal), "wal");
  ASSERT_TRUE(writer.execute("INSERT INTO messages(id,delivery,record) VALUES('m1','queued','{\"a\":1}')"));
  ASSERT_TRUE(writer.execute("INSERT INTO lab_commands(id,request) VALUES('c1','[null,\"x\"]')"));
  const std::vector<std::string> before = contents(path);

  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(opened.has_value()) << opened.error().name();
  const std::string copy = dir.file("collaboration.sqlite.schema-v3-backup-1.sqlite");
  EXPECT_EQ(backups(dir), std::vector<std::string>{"collaboration.sqlite.schema-v3-backup-1.sqlite"});
  EXPECT_EQ(*opened->connection.query_all<std::string>(
                "SELECT version||' '||coalesce(backup_path,'-') FROM conversation_migrations WHERE version>=3 "
                "AND version<=5 ORDER BY version"),
            (std::vector<std::string>{"3 -", "4 " + copy, "5 -"}));

  EXPECT_EQ(contents(copy), before);
  auto reader = db::Connection::open(copy, {db::OpenFlags::ReadOnly, std::nullopt, true});
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(*reader->journal_mode(), "delete");
  EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));
  EXPECT_FALSE(std::filesystem::exists(copy + "-journal"));
}

// When no copy can be made the opening ends with the copy's failure, before
// any step: the version, the journal of steps and the rows stay as they were.
TEST(CollaborationOpen, AFailedCopyEndsTheOpeningWithNothingMigrated) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 5);
  for (std::uint32_t n = 1; n <= db::kMaxSchemaBackups; ++n) {
    std::ofstream taken(dir.file(db::schema_backup_name("collaboration.sqlite", 5, n)));
    ASSERT_TRUE(taken.good());
  }
  const std::vector<std::string> before = contents(path);
  const auto names = dir.names();

  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), Kind::Storage);
  EXPECT_EQ(contents(path), before);
  EXPECT_EQ(dir.names(), names);
}

// The copy's own failures in the collaboration kinds.
TEST(CollaborationBackup, FailuresMapToTheStoreKinds) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 3);
  // A rollback-journal file whose exclusive lock another connection holds:
  // the copy's step finds it locked, which is a failed copy, not Busy.
  const std::string locked = dir.file("locked.sqlite");
  build_fixture(locked, 3);
  auto holder = raw(locked);
  ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(holder.execute("DELETE FROM lab_commands"));
  const auto names = dir.names();

  struct Case {
    const char* name;
    std::string path;
    Kind expected;
  };
  const Case cases[]{
      {"no file name", dir.text() + "/", Kind::InvalidInput},
      {"a missing database", dir.file("missing.sqlite"), Kind::Storage},
      {"a locked database", locked, Kind::Storage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store::backup_before_migration(c.path, 3), std::unexpected(c.expected)) << c.name;
  }
  EXPECT_EQ(dir.names(), names);
  EXPECT_EQ(store::backup_before_migration(path, 3), dir.file("collaboration.sqlite.schema-v3-backup-1.sqlite"));
}

// Step 4 on a version 3 file: turns get revisions after every message, in
// row order; their order is the highest listed message sequence.
TEST(CollaborationOpen, FeedBackfillOfVersion3) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 3);
  {
    auto c = raw(path);
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(c.execute("INSERT INTO messages(id,delivery,record) VALUES(?1,'queued','{}')", "m" + std::to_string(i)));
    }
    ASSERT_TRUE(c.execute("INSERT INTO turns(id,session,active,record) VALUES('t1','s',0,?1)",
                          std::string(R"({"role":"worker","task_id":"T","run_id":"R","messages":["m2","m4"]})")));
    ASSERT_TRUE(c.execute("INSERT INTO turns(id,session,active,record) VALUES('t2','s',0,'{\"messages\":[]}')"));
  }
  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(opened.has_value());
  auto& c = opened->connection;
  EXPECT_EQ(count(c, "SELECT rev*100+ord FROM turns WHERE id='t1'"), 604);
  EXPECT_EQ(count(c, "SELECT rev*100+ord FROM turns WHERE id='t2'"), 700);
  EXPECT_EQ(count(c, "SELECT count(*) FROM turns WHERE id='t1' AND role='worker' AND task='T' AND run='R'"), 1);
  EXPECT_EQ(count(c, "SELECT value FROM feed_counters WHERE name='rev'"), 7);
  EXPECT_EQ(count(c, "SELECT value FROM feed_counters WHERE name='order'"), 5);
  EXPECT_EQ(count(c, "SELECT sum(rev) FROM messages"), 15);
}

TEST(CollaborationOpen, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> prepare;
    std::string project;
    bool create;
    Kind expected;
    std::int64_t version_after;  // -1: not checked
  };
  const std::vector<Case> cases{
      {"newer version", [](const std::string& p) {
         build_fixture(p, 15);
         ASSERT_TRUE(raw(p).set_user_version(16));
       }, std::string(kProject),
       false, Kind::CorruptStore, 16},
      {"column missing", [](const std::string& p) {
         build_fixture(p, 15);
         ASSERT_TRUE(raw(p).execute_script("ALTER TABLE turns DROP COLUMN ended_ms;"));
       }, std::string(kProject), false, Kind::CorruptStore, 15},
      {"identity missing", [](const std::string& p) {
         build_fixture(p, 15);
         ASSERT_TRUE(raw(p).execute("DELETE FROM conversation_identity"));
       }, std::string(kProject), false, Kind::CorruptStore, 15},
      {"other project", [](const std::string& p) { build_fixture(p, 14, "proj-2"); }, std::string(kProject), false,
       Kind::Forbidden, 14},
      {"unreadable document", [](const std::string& p) {
         build_fixture(p, 15);
         ASSERT_TRUE(raw(p).execute("UPDATE lab_state SET state='{'"));
       }, std::string(kProject), false, Kind::CorruptStore, 15},
      {"unversioned with tables", [](const std::string& p) { raw(p).execute_script("CREATE TABLE x(a);"); },
       std::string(kProject), true, Kind::CorruptStore, 0},
      {"table named like sqlite's own", [](const std::string& p) { raw(p).execute_script("CREATE TABLE sqliteX(a);"); },
       std::string(kProject), true, Kind::CorruptStore, 0},
      {"unversioned without create", [](const std::string& p) { raw(p).execute_script("SELECT 1;"); }, std::string(kProject),
       false, Kind::CorruptStore, 0},
      {"missing file without create", [](const std::string&) {}, std::string(kProject), false, Kind::Storage, -1},
      {"blank project", [](const std::string&) {}, " ", true, Kind::InvalidInput, -1},
      {"project over 512 bytes", [](const std::string&) {}, std::string(513, 'p'), true, Kind::InvalidInput, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("collaboration.sqlite");
    c.prepare(path);
    auto opened = store::open_collaboration_store(path, c.project, c.create);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), c.expected);
    if (c.version_after >= 0) {
      EXPECT_EQ(user_version(path), static_cast<std::uint32_t>(c.version_after));
    }
    EXPECT_TRUE(backups(dir).empty());
  }
}

TEST(CollaborationOpen, LinksAndHardLinksAreForbidden) {
  TempDir dir;
  const std::string target = dir.file("elsewhere.sqlite");
  build_fixture(target, 15);
  const std::string linked = dir.file("collaboration.sqlite");
  ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
  EXPECT_EQ(store::open_collaboration_store(linked, kProject, true).error(), Kind::Forbidden);

  TempDir second;
  const std::string path = second.file("collaboration.sqlite");
  build_fixture(path, 15);
  ASSERT_EQ(::link(path.c_str(), second.file("other").c_str()), 0);
  EXPECT_EQ(store::open_collaboration_store(path, kProject, false).error(), Kind::Forbidden);
  ASSERT_EQ(::unlink(second.file("other").c_str()), 0);
  ASSERT_EQ(::symlink(second.file("x").c_str(), (path + "-wal").c_str()), 0);
  EXPECT_EQ(store::open_collaboration_store(path, kProject, false).error(), Kind::Forbidden);
}

// Another connection holds the write lock: the opening waits out the busy
// timeout, answers Busy, and neither the rows nor the version change.
TEST(CollaborationOpen, LockedDatabaseIsBusyWithNothingLost) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  build_fixture(path, 3);
  auto holder = raw(path);
  ASSERT_TRUE(holder.execute("INSERT INTO messages(id,delivery,record) VALUES('kept','queued','{}')"));
  {
    auto lock = holder.begin_immediate();
    ASSERT_TRUE(lock.has_value());
    auto opened = store::open_collaboration_store(path, kProject, false);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), Kind::Busy);
  }
  EXPECT_EQ(user_version(path), 3u);
  EXPECT_TRUE(backups(dir).empty());
  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(count(opened->connection, "SELECT count(*) FROM messages WHERE id='kept' AND rev=seq"), 1);
}

TEST(CollaborationOpen, LastActivityFromRowsElseFromTheFileTime) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  ASSERT_TRUE(store::open_collaboration_store(path, kProject, true).has_value());
  const timespec times[2] = {{1'700'000'000, 123'456'789}, {1'700'000'000, 123'456'789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  {
    auto opened = store::open_collaboration_store(path, kProject, false);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->marks.last_activity, 1'700'000'000'123);
    ASSERT_TRUE(opened->connection.execute(
        "INSERT INTO turns(id,session,active,record,started_ms) VALUES('t','s',1,'{\"last_activity_at_ms\":9}',5)"));
    ASSERT_TRUE(opened->connection.execute(
        "INSERT INTO messages(id,delivery,record,observed_ms) VALUES('m','queued','{}',42)"));
    EXPECT_EQ(count(opened->connection, "SELECT last_activity FROM read_observations"), 1'700'000'000'123);
  }
  auto opened = store::open_collaboration_store(path, kProject, false);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->marks.last_activity, 42);
  ASSERT_TRUE(opened->connection.execute("UPDATE lab_state SET state=state"));
  EXPECT_EQ(count(opened->connection, "SELECT state_generation FROM read_observations"), 1);
}

TEST(CollaborationOpen, ReleasedConnectionLetsTheFileGo) {
  TempDir dir;
  const std::string path = dir.file("collaboration.sqlite");
  auto opened = store::open_collaboration_store(path, kProject, true);
  ASSERT_TRUE(opened.has_value());
  ASSERT_TRUE(store::release_connection(*opened).has_value());
  EXPECT_FALSE(opened->marks.last_activity.has_value());
  EXPECT_EQ(opened->marks.observed_data_version, 0u);
  EXPECT_TRUE(std::filesystem::remove(path));
  EXPECT_FALSE(opened->connection.query_one<std::int64_t>("SELECT count(*) FROM lab_state").has_value());
}

// The statement rules on a real connection: each failure is Storage and runs
// nothing; a transaction left without commit is rolled back.
TEST(CollaborationStatements, MisusedStatementsAreStorageAndRunNothing) {
  TempDir dir;
  auto opened = store::open_collaboration_store(dir.file("collaboration.sqlite"), kProject, true);
  ASSERT_TRUE(opened.has_value());
  auto& c = opened->connection;
  const std::string one = "x";
  struct Case {
    const char* name;
    store::StoreResult<std::uint64_t> result;
  };
  const Case cases[]{
      {"two statements", store::mapped(c.execute("INSERT INTO lab_commands VALUES('a','r'); DELETE FROM lab_commands"))},
      {"a select run as an execution", store::mapped(c.execute("SELECT 1"))},
      {"a parameter too many", store::mapped(c.execute("DELETE FROM lab_commands WHERE id=?1", one, one))},
      {"a parameter missing", store::mapped(c.execute("DELETE FROM lab_commands WHERE id=?1"))},
  };
  for (const Case& k : cases) {
    ASSERT_FALSE(k.result.has_value()) << k.name;
    EXPECT_EQ(k.result.error(), Kind::Storage) << k.name;
  }
  EXPECT_TRUE(store::mapped(c.execute("INSERT INTO lab_commands VALUES('b','r');  -- trailing comment")).has_value());
  EXPECT_EQ(count(c, "SELECT count(*) FROM lab_commands"), 1);
  EXPECT_EQ(store::mapped(c.query_one<std::string>("SELECT request FROM lab_commands WHERE id='none'")).error(),
            Kind::Storage);
  {
    auto transaction = store::sql_begin_immediate(c);
    ASSERT_TRUE(transaction.has_value());
    ASSERT_TRUE(c.execute("DELETE FROM lab_commands"));
  }
  EXPECT_EQ(count(c, "SELECT count(*) FROM lab_commands"), 1);
  EXPECT_TRUE(store::sql_begin_immediate(c).has_value());
}

TEST(CollaborationStatements, FailuresMapToBusyOrStorage) {
  struct Case {
    db::Error error;
    Kind kind;
  };
  const Case cases[]{
      {{db::Condition::Sqlite, 5, 0, ""}, Kind::Busy},
      {{db::Condition::Sqlite, 6, 0, ""}, Kind::Busy},
      {{db::Condition::Sqlite, 5 | (2 << 8), 0, ""}, Kind::Busy},  // SQLITE_BUSY_SNAPSHOT
      {{db::Condition::Sqlite, 262, 0, ""}, Kind::Busy},           // SQLITE_LOCKED_SHAREDCACHE
      {{db::Condition::Sqlite, 1, 0, ""}, Kind::Storage},
      {{db::Condition::NoRow, 0, 0, ""}, Kind::Storage},
      {{db::Condition::SecondStatement, 0, 0, ""}, Kind::Storage},
      {{db::Condition::ParameterCount, 0, 0, ""}, Kind::Storage},
      {{db::Condition::BackupStepBusy, 5, 0, ""}, Kind::Storage},
  };
  for (const Case& c : cases) EXPECT_EQ(store::error_kind_from_sqlite(c.error), c.kind) << c.error.describe();
}

}  // namespace
