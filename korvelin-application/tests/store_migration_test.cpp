// Opening lab.sqlite files of every kind: new, older task stores migrated
// step by step after a backup copy, the current version, and files that are
// refused and must stay exactly as they were.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <tuple>

#include "korvelin-application/tests/store_fixture.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

using MigrationRow = std::tuple<std::int64_t, std::int64_t, std::optional<std::string>>;

std::vector<MigrationRow> history(db::Connection& connection) {
  return connection
      .query_all<std::int64_t, std::int64_t, std::optional<std::string>>(
          "SELECT version,from_version,backup_path FROM schema_migrations ORDER BY version")
      .value();
}

// Every schema object with its statement: two files with the same layout
// give the same list.
std::vector<std::string> layout(db::Connection& connection) {
  return connection
      .query_all<std::string>("SELECT type||' '||name||' '||coalesce(sql,'') FROM sqlite_master ORDER BY name")
      .value();
}

std::string file_bytes(const std::string& path) { return korvelin::test::get_file(path); }

class StoreMigration : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("lab.sqlite"); }
  std::string backup(std::uint32_t version, int n) const {
    return dir_.file("lab.sqlite.schema-v" + std::to_string(version) + "-backup-" + std::to_string(n) + ".sqlite");
  }
  std::vector<std::string> fresh_layout() {
    const std::string other = dir_.file("fresh.sqlite");
    open_store(other);
    db::Connection connection = raw(other);
    return layout(connection);
  }

  TempDir dir_;
};

TEST_F(StoreMigration, AnEmptyFileBecomesANewStoreWithoutBackup) {
  TaskStore store = open_store(path());
  EXPECT_EQ(store.latest_schema_backup, std::nullopt);
  EXPECT_EQ(store.connection.journal_mode().value(), "wal");
  EXPECT_EQ(store.connection.read_i64(db::Pragma::UserVersion).value(), 12);
  EXPECT_EQ(store.connection.read_i64(db::Pragma::ApplicationId).value(), 0x4B564C42);
  EXPECT_EQ(store.connection.query_one<std::string>("SELECT id FROM project").value(), kProject);
  std::vector<MigrationRow> expected = {{2, 0, std::nullopt}};
  for (std::int64_t v = 3; v <= 12; ++v) expected.emplace_back(v, v - 1, std::nullopt);
  EXPECT_EQ(history(store.connection), expected);
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"lab.sqlite", "lab.sqlite-shm", "lab.sqlite-wal"}));

  // The next open only checks it.
  TaskStore again = open_store(path());
  EXPECT_EQ(again.latest_schema_backup, std::nullopt);
  EXPECT_EQ(history(again.connection).size(), 11u);
}

TEST_F(StoreMigration, EveryOlderVersionMigratesAfterABackupCopy) {
  const std::vector<std::string> expected_layout = fresh_layout();
  for (std::uint32_t version = 1; version <= 11; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string file = dir_.file("v" + std::to_string(version) + ".sqlite");
    make_older_store(file, version);
    const std::string copy = file + ".schema-v" + std::to_string(version) + "-backup-1.sqlite";

    TaskStore store = open_store(file);
    EXPECT_EQ(store.latest_schema_backup, copy);
    EXPECT_EQ(layout(store.connection), expected_layout);

    std::vector<MigrationRow> expected;
    for (std::int64_t reached = 2; reached <= version; ++reached) expected.emplace_back(reached, reached - 1, std::nullopt);
    for (std::int64_t reached = version + 1; reached <= 12; ++reached) {
      expected.emplace_back(reached, reached == 2 ? 1 : version, copy);
    }
    EXPECT_EQ(history(store.connection), expected);

    // The copy is the file as it was, standalone and in rollback-journal mode.
    db::Connection backup = raw(copy);
    EXPECT_EQ(backup.read_i64(db::Pragma::UserVersion).value(), version);
    EXPECT_EQ(backup.journal_mode().value(), "delete");
    EXPECT_FALSE(std::filesystem::exists(copy + "-wal"));

    // Later opens keep answering with the same backup.
    store = open_store(file);
    EXPECT_EQ(store.latest_schema_backup, copy);
  }
}

TEST_F(StoreMigration, ATakenBackupNameMovesToTheNextNumber) {
  make_older_store(path(), 3);
  korvelin::test::put_file(backup(3, 1), "someone else's");
  TaskStore store = open_store(path());
  EXPECT_EQ(store.latest_schema_backup, backup(3, 2));
  EXPECT_EQ(file_bytes(backup(3, 1)), "someone else's");
}

TEST_F(StoreMigration, Version8TurnsEachRunsInputsIntoTheGroupOfItsRevision) {
  make_older_store(path(), 7);
  {
    db::Connection c = raw(path());
    ASSERT_TRUE(c.execute_script(
                     "INSERT INTO tasks VALUES('t1',1,1,'{}');"
                     "INSERT INTO run_material_inputs VALUES('t1','r1','{\"run_id\":\"r1\",\"revision\":2,"
                     "\"inputs\":[{\"material_id\":\"m\",\"version\":\"1\",\"delivered_turn_id\":\"t1\"},"
                     "{\"material_id\":\"n\",\"version\":\"3\"}],\"outputs\":[]}');"
                     "INSERT INTO run_material_inputs VALUES('t1','r2','{\"run_id\":\"r2\",\"revision\":1,"
                     "\"inputs\":[],\"outputs\":[]}');")
                    .has_value());
  }
  TaskStore store = open_store(path());
  auto groups = store.connection.query_all<std::string, std::int64_t, std::string>(
      "SELECT run_id,revision,record FROM run_material_input_groups ORDER BY run_id");
  ASSERT_TRUE(groups.has_value());
  const std::vector<std::tuple<std::string, std::int64_t, std::string>> expected = {
      {"r1", 2,
       R"({"revision":2,"selection_version":null,"inputs":[{"material_id":"m","version":"1","delivered_turn_id":"t1"},)"
       R"({"material_id":"n","version":"3"}],"delivered_turn_id":"t1","revision_adopted":false})"},
      {"r2", 1, R"({"revision":1,"selection_version":null,"inputs":[],"delivered_turn_id":null,"revision_adopted":false})"},
  };
  EXPECT_EQ(*groups, expected);
  // The source rows stay.
  EXPECT_EQ(store.connection.query_one<std::int64_t>("SELECT count(*) FROM run_material_inputs").value(), 2);
}

// Opening `path()` fails with `expected` and leaves its bytes unchanged.
void expect_refused_unchanged(const std::string& file, ApplicationError expected) {
  const std::string before = file_bytes(file);
  auto store = open(file, std::string(kProject));
  EXPECT_EQ(error_of(store), vocab::application_error_text(expected));
  EXPECT_EQ(file_bytes(file), before);
}

TEST_F(StoreMigration, FilesOfAnotherKindOrANewerVersionAreRefusedUnchanged) {
  struct Case {
    const char* what;
    const char* script;
    std::int64_t version;
    std::uint32_t application_id;
  };
  const Case cases[] = {
      {"an unmarked file with a table", "CREATE TABLE notes(x)", 0, 0},
      {"an unmarked file whose only table is named like SQLite's own", "CREATE TABLE sqliteX(x)", 0, 0},
      {"a newer task store", "CREATE TABLE project(singleton INTEGER PRIMARY KEY,id TEXT)", 13, 0x4B564C42},
      {"the right version of another kind", "CREATE TABLE project(singleton INTEGER PRIMARY KEY,id TEXT)", 12, 0},
      {"another application's database", "CREATE TABLE templates(id)", 3, 0x4B56434C},
      {"the task store's kind at version 0", "", 0, 0x4B564C42},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string file = dir_.file(std::string(test.what) + ".sqlite");
    {
      db::Connection c = raw(file);
      ASSERT_TRUE(c.execute_script(test.script).has_value());
      ASSERT_TRUE(c.set_user_version(static_cast<std::uint32_t>(test.version)).has_value());
      ASSERT_TRUE(c.set_application_id(test.application_id).has_value());
    }
    expect_refused_unchanged(file, ApplicationError::UnsupportedSchema);
  }
  db::Connection c = raw(dir_.file("an unmarked file with a table.sqlite"));
  EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM notes").value(), 0);
}

TEST_F(StoreMigration, TheProjectBindsTheFile) {
  open_store(path(), "other-project");
  expect_refused_unchanged(path(), ApplicationError::ProjectMismatch);

  const std::string older = dir_.file("older.sqlite");
  make_older_store(older, 4, "other-project");
  expect_refused_unchanged(older, ApplicationError::ProjectMismatch);
  EXPECT_FALSE(std::filesystem::exists(older + ".schema-v4-backup-1.sqlite"));

  const std::string orphan = dir_.file("orphan.sqlite");
  open_store(orphan);
  raw(orphan).execute("DELETE FROM project").value();
  expect_refused_unchanged(orphan, ApplicationError::CorruptStore);
}

TEST_F(StoreMigration, AMissingColumnOfTheOldLayoutFailsBeforeAnyBackup) {
  make_older_store(path(), 5);
  raw(path()).execute_script("DROP TABLE plans; CREATE TABLE plans(id TEXT PRIMARY KEY)").value();
  expect_refused_unchanged(path(), ApplicationError::CorruptStore);
  EXPECT_EQ(dir_.names(), std::set<std::string>{"lab.sqlite"});
}

TEST_F(StoreMigration, AFailedStepLeavesTheOldVersionAndKeepsItsBackup) {
  // A run's inputs without a revision cannot become a group.
  make_older_store(path(), 7);
  raw(path())
      .execute_script("INSERT INTO tasks VALUES('t1',1,1,'{}');"
                      "INSERT INTO run_material_inputs VALUES('t1','r1','{\"inputs\":[]}')")
      .value();
  expect_refused_unchanged(path(), ApplicationError::Storage);
  EXPECT_EQ(user_version(path()), 7);
  EXPECT_TRUE(std::filesystem::exists(backup(7, 1)));
}

TEST_F(StoreMigration, AFailedFinalProbeLeavesTheOldVersionAndKeepsItsBackup) {
  make_older_store(path(), 11);
  raw(path()).execute_script("DROP TABLE dispatch_rule_versions").value();
  expect_refused_unchanged(path(), ApplicationError::CorruptStore);
  EXPECT_EQ(user_version(path()), 11);
  EXPECT_TRUE(std::filesystem::exists(backup(11, 1)));
}

TEST_F(StoreMigration, AFailedBackupCopyLeavesNoCopyAndNoChange) {
  // The copy's source connection refuses to follow a link to the database,
  // while the store itself opens through it.
  const std::string real = dir_.file("real.sqlite");
  make_older_store(real, 3);
  ASSERT_EQ(::symlink(real.c_str(), path().c_str()), 0);
  const std::string before = file_bytes(real);
  auto store = open(path(), std::string(kProject));
  EXPECT_EQ(error_of(store), "BackupFailed");
  EXPECT_EQ(file_bytes(real), before);
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"lab.sqlite", "real.sqlite"}));
}

TEST_F(StoreMigration, TwoOpensOfOneOlderFileMigrateItOnce) {
  make_older_store(path(), 9);
  TaskStore first = open_store(path());
  TaskStore second = open_store(path());
  EXPECT_EQ(second.latest_schema_backup, backup(9, 1));
  EXPECT_FALSE(std::filesystem::exists(backup(9, 2)));
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
