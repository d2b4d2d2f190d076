// Header judgements and the empty-file count on real database files.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/header.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace db = korvelin::support::sqlite;
using Kind = korvelin::vocab::CollaborationErrorKind;
using db::testing::open_file;
using db::testing::TempDir;

// A file whose header carries `version` and `application_id` (written as
// SQL, so that negative and out-of-range values can be set), after `script`.
void write_file(const std::string& path, std::int64_t version, std::int64_t application_id,
                const std::string& script = "") {
  auto c = open_file(path);
  if (!script.empty()) {
    ASSERT_TRUE(c.execute_script(script).has_value()) << script;
  }
  ASSERT_TRUE(c.execute_script("PRAGMA user_version=" + std::to_string(version) + ";PRAGMA application_id=" +
                               std::to_string(application_id) + ";")
                  .has_value());
}

constexpr std::int64_t kKvtp = db::application_id_of("KVTP");
constexpr std::int64_t kKvtg = db::application_id_of("KVTG");

struct HeaderCase {
  const char* name;
  const store::HeaderRule* rule;
  std::int64_t version;
  std::int64_t application_id;
  std::string script;
  // The judgement, or the failure.
  std::optional<store::Header> header;
  Kind failure = Kind::InvalidInput;
  // The counts of user objects (any, tables only) when the file is unversioned.
  std::int64_t objects = 0;
  std::int64_t tables = 0;
};

TEST(DatabaseHeader, JudgementsOfEachKindOfFile) {
  const auto* templates = &store::kTemplatesHeader;
  const auto* projects = &store::kProjectsHeader;
  const auto* conversation = &store::kConversationHeader;
  std::vector<HeaderCase> cases{
      {"new empty file", templates, 0, 0, "", store::Header{true, 0}},
      {"new empty conversation", conversation, 0, 0, "", store::Header{true, 0}},
      {"templates at 1", templates, 1, kKvtp, "", store::Header{false, 1}},
      {"templates newer", templates, 2, kKvtp, "", std::nullopt, Kind::CorruptStore},
      {"templates with the registry's id", templates, 1, kKvtg, "", std::nullopt, Kind::CorruptStore},
      {"templates version 0 beside its id", templates, 0, kKvtp, "", std::nullopt, Kind::CorruptStore},
      {"templates version beside id 0", templates, 1, 0, "", std::nullopt, Kind::CorruptStore},
      {"templates negative id", templates, 1, -5, "", std::nullopt, Kind::CorruptStore},
      {"projects at 1", projects, 1, kKvtg, "", store::Header{false, 1}},
      {"projects at 4", projects, 4, kKvtg, "", store::Header{false, 4}},
      {"projects newer", projects, 5, kKvtg, "", std::nullopt, Kind::CorruptStore},
      {"projects with the templates id", projects, 2, kKvtp, "", std::nullopt, Kind::CorruptStore},
      {"projects unversioned with an id", projects, 0, kKvtg, "", std::nullopt, Kind::CorruptStore},
      // An unsigned read cannot hold a negative id: a read failure.
      {"projects negative id", projects, 1, -5, "", std::nullopt, Kind::Storage},
      {"conversation at 1", conversation, 1, 0, "", store::Header{false, 1}},
      {"conversation at 15", conversation, 15, 0, "", store::Header{false, 15}},
      {"conversation newer", conversation, 16, 0, "", std::nullopt, Kind::CorruptStore},
      // The conversation database never reads an application id.
      {"conversation with any id", conversation, 7, kKvtp, "", store::Header{false, 7}},
      {"conversation negative version", conversation, -1, 0, "", std::nullopt, Kind::Storage},
      {"foreign table", templates, 0, 0, "CREATE TABLE x(a);", store::Header{true, 0}, Kind::InvalidInput, 1, 1},
      {"foreign view only", templates, 0, 0, "CREATE VIEW v AS SELECT 1;", store::Header{true, 0},
       Kind::InvalidInput, 1, 0},
      {"foreign table with index and trigger", templates, 0, 0,
       "CREATE TABLE x(a); CREATE INDEX xi ON x(a); "
       "CREATE TRIGGER xt AFTER INSERT ON x BEGIN SELECT 1; END;",
       store::Header{true, 0}, Kind::InvalidInput, 3, 1},
      // "_" must not match any character: a foreign "sqliteX" counts.
      {"foreign sqliteX table", templates, 0, 0, "CREATE TABLE sqliteX(a);", store::Header{true, 0},
       Kind::InvalidInput, 1, 1},
      {"foreign SQLITEX table", conversation, 0, 0, "CREATE TABLE SQLITEX(a);", store::Header{true, 0},
       Kind::InvalidInput, 1, 1},
      // SQLite's own objects (the sequence table of AUTOINCREMENT) never count.
      {"only sqlite_sequence left", templates, 0, 0,
       "CREATE TABLE x(a INTEGER PRIMARY KEY AUTOINCREMENT); INSERT INTO x VALUES(NULL); DROP TABLE x;",
       store::Header{true, 0}, Kind::InvalidInput, 0, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("db.sqlite");
    write_file(path, c.version, c.application_id, c.script);
    auto connection = open_file(path);
    const auto header = store::read_header(connection, *c.rule);
    if (c.header) {
      ASSERT_TRUE(header.has_value()) << header.error().name();
      EXPECT_EQ(*header, *c.header);
    } else {
      ASSERT_FALSE(header.has_value());
      EXPECT_EQ(header.error(), c.failure);
    }
    if (header && header->unversioned) {
      EXPECT_EQ(store::count_user_objects(connection), c.objects);
      EXPECT_EQ(store::count_user_objects(connection, store::UserObjects::Tables), c.tables);
    }
  }
}

TEST(DatabaseHeader, PragmaReadsAtEachWidth) {
  TempDir dir;
  const std::string path = dir.file("db.sqlite");
  write_file(path, 2147483647, -1);
  auto c = open_file(path);
  EXPECT_EQ(store::read_pragma<std::uint32_t>(c, db::Pragma::UserVersion), 2147483647u);
  EXPECT_EQ(store::read_pragma<std::int64_t>(c, db::Pragma::ApplicationId), -1);
  EXPECT_EQ(store::read_pragma<std::uint32_t>(c, db::Pragma::ApplicationId), std::unexpected(Kind::Storage));
  EXPECT_EQ(store::read_pragma<std::uint64_t>(c, db::Pragma::ApplicationId), std::unexpected(Kind::Storage));
}

// Another connection holds the exclusive lock of a rollback-journal file:
// reading the header waits for nothing and answers Busy.
TEST(DatabaseHeader, ReadsOfALockedFileAreBusy) {
  TempDir dir;
  const std::string path = dir.file("db.sqlite");
  write_file(path, 1, kKvtp, "CREATE TABLE t(a);");
  auto holder = open_file(path);
  ASSERT_TRUE(holder.execute("BEGIN EXCLUSIVE").has_value());
  ASSERT_TRUE(holder.execute("INSERT INTO t VALUES(1)").has_value());
  auto reader = open_file(path);
  EXPECT_EQ(store::read_header(reader, store::kTemplatesHeader), std::unexpected(Kind::Busy));
  EXPECT_EQ(store::count_user_objects(reader), std::unexpected(Kind::Busy));
  ASSERT_TRUE(holder.execute("ROLLBACK").has_value());
  EXPECT_EQ(store::read_header(reader, store::kTemplatesHeader), (store::Header{false, 1}));
}

TEST(DatabaseHeader, DataVersionMovesOnlyForAnotherConnectionsCommit) {
  TempDir dir;
  const std::string path = dir.file("db.sqlite");
  write_file(path, 1, 0, "CREATE TABLE t(a);");
  auto mine = open_file(path);
  auto other = open_file(path);
  ASSERT_TRUE(mine.set_journal_mode(db::JournalMode::Wal).has_value());

  const auto first = store::read_data_version(mine);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(store::read_data_version(mine), first);

  ASSERT_TRUE(mine.execute("INSERT INTO t VALUES(1)").has_value());
  EXPECT_EQ(store::read_data_version(mine), first) << "an own commit keeps the token";

  ASSERT_TRUE(other.execute("INSERT INTO t VALUES(2)").has_value());
  const auto after = store::read_data_version(mine);
  ASSERT_TRUE(after.has_value());
  EXPECT_NE(*after, *first) << "another connection's commit moves it";
  EXPECT_EQ(store::read_data_version(mine), after);
}

}  // namespace
