// Queuing an applied command's messages in a real task store: every message
// or none.
#include "korvelin-application/outbox_queue.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

class QueueCommandMessagesInStore : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_store(dir_.file("lab.sqlite")));
    store_->connection.execute_script("INSERT INTO tasks VALUES('t1',1,1,'{}'); INSERT INTO commands VALUES('c1','t1','[]','');")
        .value();
    task_ = domain::task::Task::create(std::string(kProject), "t1", "coord-1", {"Goal", "Scope", {"D"}, {"C"}});
    ASSERT_TRUE(task_.authorize("a1", 1, "w1", domain::execution_target::NewRun{}));
    ASSERT_TRUE(task_.dispatch("r1", "a1", std::nullopt));
  }
  std::int64_t outbox_rows() {
    return store_->connection.query_one<std::int64_t>("SELECT count(*) FROM outbox").value();
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
  domain::task::Task task_ = domain::task::Task::create("p", "t", std::nullopt, {"g", "s", {"d"}, {"c"}});
};

TEST_F(QueueCommandMessagesInStore, InsertsEachMessageInOrder) {
  auto transaction = begin_immediate(*store_);
  ASSERT_TRUE(ok(transaction));
  const auto ids = outbox::queue_command_messages(*transaction, "c1", task_, domain::command::Dispatch{"r1", "a1", std::nullopt});
  ASSERT_TRUE(ok(ids));
  ASSERT_EQ(ids->size(), 1u);
  ASSERT_TRUE(ok(commit(std::move(*transaction))));
  const auto entry = read_outbox_message(store_->connection, ids->at(0));
  ASSERT_TRUE(ok(entry));
  EXPECT_EQ(entry->state, OutboxState::queued);
  EXPECT_EQ(entry->message.kind, OutboundKind::Execute);
  EXPECT_EQ(entry->message.run, "r1");

  auto again = begin_immediate(*store_);
  ASSERT_TRUE(ok(again));
  const auto none = outbox::queue_command_messages(*again, "c1", task_, domain::command::Resume{});
  ASSERT_TRUE(ok(none));
  EXPECT_TRUE(none->empty());
}

TEST_F(QueueCommandMessagesInStore, ACommandNamingAnUnknownRunQueuesNothing) {
  auto transaction = begin_immediate(*store_);
  ASSERT_TRUE(ok(transaction));
  const auto ids = outbox::queue_command_messages(*transaction, "c1", task_,
                                                  domain::command::Authorize{"a3", 1, "w1", domain::execution_target::ExistingRun{"r9"}});
  ASSERT_FALSE(ids.has_value());
  EXPECT_EQ(ids.error(), ApplicationError::CorruptStore);
  EXPECT_EQ(outbox_rows(), 0);
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
