// The parsed document kept between reads, on a real conversation database
// with a second connection playing another process.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace db = korvelin::support::sqlite;
using Kind = korvelin::vocab::CollaborationErrorKind;

// The stored text of a document of `project` at `version`.
std::string document(const std::string& project, std::uint64_t version) {
  auto state = korvelin::collab::lab_state::LabState::initial(project);
  state.version = version;
  return state.to_json();
}

class LabStateCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("collaboration.sqlite");
    auto opened = store::open_collaboration_store(path_, "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    auto other = db::Connection::open(path_, {});
    ASSERT_TRUE(other.has_value());
    other_.emplace(std::move(*other));
  }

  auto load() { return store::load_lab_state(*store_); }
  void set_state(db::Connection& c, const std::string& project, std::uint64_t version) {
    ASSERT_TRUE(c.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", document(project, version)));
  }

  korvelin::support::sqlite::testing::TempDir dir_;
  std::string path_;
  std::optional<store::CollaborationStore> store_;
  std::optional<db::Connection> other_;
};

// A reload always makes a new shared document, so the same pointer means
// nothing was read or decoded.
TEST_F(LabStateCacheTest, ReusesTheDocumentUntilLabStateChanges) {
  auto first = load();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->version, 0u);
  EXPECT_EQ(load().value(), *first);

  // A write of another table through this connection.
  ASSERT_TRUE(store_->connection.execute("INSERT INTO messages(id,delivery,record) VALUES('m','queued','{}')"));
  EXPECT_EQ(load().value(), *first);
  EXPECT_EQ(store_->lab_state.key.total_changes, store_->connection.total_changes());

  // An update of the document rolled back: the generation is back.
  {
    auto transaction = store_->connection.begin_immediate();
    set_state(store_->connection, "proj", 9);
  }
  EXPECT_EQ(load().value(), *first);

  // Another connection's commit.
  set_state(*other_, "proj", 1);
  auto second = load();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ((*second)->version, 1u);
  EXPECT_EQ((*first)->version, 0u);  // the old holder keeps its document

  // This connection's own committed update.
  set_state(store_->connection, "proj", 2);
  EXPECT_EQ(load().value()->version, 2u);

  // The owned copy shares nothing with the cache.
  auto copy = store::read_lab_state(*store_);
  ASSERT_TRUE(copy.has_value());
  copy->version = 40;
  EXPECT_EQ(load().value()->version, 2u);
}

TEST_F(LabStateCacheTest, UnreadableOrForeignDocumentIsCorruptUntilRepaired) {
  ASSERT_TRUE(load().has_value());
  set_state(*other_, "else", 1);
  EXPECT_EQ(load().error(), Kind::CorruptStore);
  EXPECT_EQ(load().error(), Kind::CorruptStore);
  ASSERT_TRUE(other_->execute("UPDATE lab_state SET state='{'"));
  EXPECT_EQ(load().error(), Kind::CorruptStore);
  set_state(*other_, "proj", 3);
  EXPECT_EQ(load().value()->version, 3u);
}

TEST_F(LabStateCacheTest, LastActivityFollowsOwnWritesAndOthersAfterRefresh) {
  ASSERT_TRUE(load().has_value());  // the refresh after opening drops the file time: nothing is timed
  EXPECT_EQ(store::last_activity_ms(*store_).value(), std::nullopt);
  ASSERT_TRUE(store_->connection.execute("INSERT INTO messages(id,delivery,record,observed_ms) VALUES('a','queued','{}',100)"));
  EXPECT_EQ(store::last_activity_ms(*store_).value(), 100);
  ASSERT_TRUE(store_->connection.execute("INSERT INTO messages(id,delivery,record) VALUES('b','queued','{}')"));
  EXPECT_EQ(store::last_activity_ms(*store_).value(), 100);
  ASSERT_TRUE(other_->execute("INSERT INTO messages(id,delivery,record,observed_ms) VALUES('c','queued','{}',200)"));
  EXPECT_EQ(store::last_activity_ms(*store_).value(), 100);
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(store::last_activity_ms(*store_).value(), 200);
}

TEST_F(LabStateCacheTest, QueuedSummaryAndWorkInFlight) {
  EXPECT_EQ(store::queued_message_summary(*store_).value(), (store::QueuedMessageSummary{0, 0}));
  EXPECT_FALSE(store::has_work_in_flight(*store_).value());
  ASSERT_TRUE(store_->connection.execute(
      "INSERT INTO messages(id,recipient,delivery,record) VALUES('m1','w','queued','{\"author\":\"user\"}'),"
      "('m2',NULL,'queued','{\"author\":\"user\"}'),('m3','w','queued','{\"author\":\"agent\"}')"));
  EXPECT_EQ(store::queued_message_summary(*store_).value(), (store::QueuedMessageSummary{2, 2}));
  EXPECT_FALSE(store::has_work_in_flight(*store_).value());

  struct Case {
    const char* name;
    const char* insert;
    bool in_flight;
  };
  const Case cases[]{
      {"ended check", "INSERT INTO execution_control_records VALUES('scheduled_check','c','{\"view\":{\"state\":\"turn_ended\"}}')", false},
      {"check without view state", "INSERT INTO execution_control_records VALUES('scheduled_check','d','{}')", false},
      {"other kind", "INSERT INTO execution_control_records VALUES('ledger','e','{\"view\":{\"state\":\"waiting\"}}')", false},
      {"waiting check", "INSERT INTO execution_control_records VALUES('scheduled_check','f','{\"view\":{\"state\":\"waiting\"}}')", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(store_->connection.execute_script(std::string(c.insert) + ";")) << c.name;
    EXPECT_EQ(store::has_work_in_flight(*store_).value(), c.in_flight) << c.name;
  }
  ASSERT_TRUE(store_->connection.execute_script("DELETE FROM execution_control_records;"
                                                "UPDATE messages SET delivery='writing' WHERE id='m1';"));
  EXPECT_TRUE(store::has_work_in_flight(*store_).value());
  ASSERT_TRUE(store_->connection.execute_script("UPDATE messages SET delivery='delivered';"
                                                "INSERT INTO turns(id,session,active,record) VALUES('t','s',1,'{}');"));
  EXPECT_TRUE(store::has_work_in_flight(*store_).value());
}

}  // namespace
