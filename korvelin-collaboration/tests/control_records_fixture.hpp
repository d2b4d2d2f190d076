#pragma once
// A conversation database in a temporary directory for the execution
// control records' tests, with a raw write that stores any text as a
// record, as a damaged or older store would hold it.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace korvelin::collab::testing {

class ControlRecordsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_collaboration_store(dir_.file("collaboration.sqlite"), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }
  store::CollaborationStore& s() { return *store_; }

  void put(std::string_view record_kind, std::string_view id, std::string_view text) {
    ASSERT_TRUE(s().connection.execute(
        "INSERT INTO execution_control_records(kind,id,record) VALUES(?1,?2,?3) "
        "ON CONFLICT(kind,id) DO UPDATE SET record=excluded.record",
        record_kind, id, text));
  }

  support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
};

}  // namespace korvelin::collab::testing
