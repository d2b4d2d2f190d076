// What the conversation document's cache costs in SQL: every statement that
// a load runs on the store's connection, seen through SQLite's own trace.
// The cache is only worth having if a read with nothing changed in between
// costs no statement beyond the data version probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/tests/statement_log.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace db = korvelin::support::sqlite;
using korvelin::collab::testing::StatementLog;

// A conversation database with a second connection playing another process.
class LabStateCacheStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = dir_.file("collaboration.sqlite");
    auto opened = store::open_collaboration_store(path, "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
    auto other = db::Connection::open(path, {});
    ASSERT_TRUE(other.has_value());
    other_.emplace(std::move(*other));
  }
  // The statements that one load of the document runs.
  std::vector<std::string> load_statements() {
    StatementLog log(store_->connection);
    EXPECT_TRUE(store::load_lab_state(*store_).has_value());
    return log.texts();
  }

  korvelin::support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
  std::optional<db::Connection> other_;
};

TEST_F(LabStateCacheStatements, ALoadCostsOnlyWhatChangedSinceTheLastOne) {
  const std::string probe = "PRAGMA data_version";
  const std::string generation = "SELECT state_generation FROM read_observations";
  const std::string document = "SELECT state FROM lab_state WHERE singleton=1";
  // Another version: SQLite leaves a page alone when a row is rewritten
  // with the text it already holds, and no commit would be seen.
  korvelin::collab::lab_state::LabState next = korvelin::collab::lab_state::LabState::initial("proj");
  next.version = 1;
  const std::string state = next.to_json();
  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> statements;  // exactly these; when empty, any that read the document again
  };
  const Step steps[] = {
      {"nothing changed", [] {}, {probe}},
      {"nothing changed again", [] {}, {probe}},
      {"this connection wrote another table",
       [&] {
         ASSERT_TRUE(store_->connection.execute("INSERT INTO messages(id,delivery,record) VALUES('m','queued','{}')"));
       },
       {probe, generation}},
      {"nothing changed after that write", [] {}, {probe}},
      {"another connection wrote the document",
       [&] { ASSERT_TRUE(other_->execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state)); }, {}},
      {"nothing changed after the reload", [] {}, {probe}},
  };
  ASSERT_TRUE(store::load_lab_state(*store_).has_value());
  for (const Step& step : steps) {
    step.change();
    const std::vector<std::string> statements = load_statements();
    if (step.statements.empty()) {
      EXPECT_NE(std::ranges::find(statements, document), statements.end())
          << step.what << ": " << ::testing::PrintToString(statements);
    } else {
      EXPECT_EQ(statements, step.statements) << step.what;
    }
  }
}

}  // namespace
