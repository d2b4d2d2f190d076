#pragma once
// A conversation database in a temporary directory with short ways to write
// feed rows as the store's writers leave them: each new message and turn
// takes the next 'order' value as its position and every write the next
// 'rev' value; activities go through the activity store itself.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace korvelin::collab::testing {

class FeedRowsTest : public ::testing::Test {
 public:
  void SetUp() override { open("collaboration.sqlite"); }
  // A new conversation database under `file` in place of the current one.
  void open(const std::string& file) {
    store_.reset();
    auto opened = store::open_collaboration_store(dir_.file(file), "proj", true);
    ASSERT_TRUE(opened.has_value());
    store_.emplace(std::move(*opened));
  }
  store::CollaborationStore& s() { return *store_; }

  std::int64_t next(std::string_view counter) {
    auto value = store::next_feed_counter(s(), counter);
    EXPECT_TRUE(value.has_value());
    return value.value_or(0);
  }

  static lab_state::ChatMessage message(std::string id, lab_state::MessageRole author,
                                        lab_state::ChatMessageKind kind = lab_state::ChatMessageKind::text) {
    lab_state::ChatMessage m;
    m.id = std::move(id);
    m.author = author;
    m.kind = kind;
    m.text = "hello";
    return m;
  }
  // The row's `task` and `recipient` columns are copied from the record, as
  // the store's writer does.
  std::int64_t add_message(const lab_state::ChatMessage& m, std::string delivery = "processed",
                           std::optional<std::int64_t> observed_ms = std::nullopt) {
    return add_message_text(m.id, json::to_text(m), m.task_id, m.recipient, std::move(delivery), observed_ms);
  }
  std::int64_t add_message_text(const std::string& id, const std::string& record,
                                const std::optional<std::string>& task, const std::optional<std::string>& recipient,
                                std::string delivery = "processed",
                                std::optional<std::int64_t> observed_ms = std::nullopt) {
    const std::int64_t seq = next("order");
    const std::int64_t rev = next("rev");
    EXPECT_TRUE(s().connection.execute(
        "INSERT INTO messages(seq,id,task,recipient,delivery,record,rev,observed_ms) VALUES(?1,?2,?3,?4,?5,?6,?7,?8)",
        seq, id, task, recipient, delivery, record, rev, observed_ms));
    return seq;
  }

  static lab_state::ChatTurn turn(std::string id, lab_state::MessageRole role,
                                  std::optional<std::string> task = std::nullopt,
                                  std::optional<std::string> run = std::nullopt) {
    lab_state::ChatTurn t;
    t.id = std::move(id);
    t.instance_id = role == lab_state::MessageRole::coordinator ? "coord" : "worker";
    t.session_id = "session-" + t.instance_id;
    t.attempt_id = "attempt-1";
    t.role = role;
    t.task_id = std::move(task);
    t.run_id = std::move(run);
    return t;
  }
  std::int64_t add_turn(const lab_state::ChatTurn& t, bool active = false,
                        std::optional<std::int64_t> started_ms = std::nullopt,
                        std::optional<std::int64_t> ended_ms = std::nullopt) {
    return add_turn_text(t.id, json::to_text(t), t.session_id, lab_state::message_role_words[static_cast<int>(t.role)],
                         t.task_id, t.run_id, active, started_ms, ended_ms);
  }
  std::int64_t add_turn_text(const std::string& id, const std::string& record, const std::string& session,
                             std::string_view role, const std::optional<std::string>& task,
                             const std::optional<std::string>& run, bool active = false,
                             std::optional<std::int64_t> started_ms = std::nullopt,
                             std::optional<std::int64_t> ended_ms = std::nullopt) {
    const std::int64_t ord = next("order");
    const std::int64_t rev = next("rev");
    EXPECT_TRUE(s().connection.execute(
        "INSERT INTO turns(id,session,active,record,rev,ord,role,task,run,started_ms,ended_ms) "
        "VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)",
        id, session, active, record, rev, ord, role, task, run, started_ms, ended_ms));
    return ord;
  }

  // An activity of a turn already written, with the turn's role, task and run.
  lab_state::ActivityRecord add_activity(const std::string& id, const lab_state::ChatTurn& t,
                              lab_state::ActivityStatus status = lab_state::ActivityStatus::completed) {
    lab_state::ActivityRecord record;
    record.id = id;
    record.turn_id = t.id;
    record.instance_id = t.instance_id;
    record.role = t.role;
    record.task_id = t.task_id;
    record.run_id = t.run_id;
    record.kind = lab_state::ActivityKind::command;
    record.status = status;
    record.tool_name = "shell";
    EXPECT_TRUE(store::write_activity(s(), record, std::nullopt, false).has_value());
    return record;
  }

  // Gives a row of `table` ("messages", "turns" or "activities") a new 'rev'.
  std::int64_t touch(std::string_view table, const std::string& id) {
    const std::int64_t rev = next("rev");
    const std::string sql = "UPDATE " + std::string(table) + " SET rev=?1 WHERE id=?2";
    EXPECT_TRUE(s().connection.execute(sql, rev, id));
    return rev;
  }

  support::sqlite::testing::TempDir dir_;
  std::optional<store::CollaborationStore> store_;
};

}  // namespace korvelin::collab::testing
