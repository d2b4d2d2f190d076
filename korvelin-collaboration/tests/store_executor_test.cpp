// The command executor on real conversation databases: replays, conflicts and
// version checks, failures at every stage leaving nothing behind, approval
// activities kept in step, the cache swapped after the commit, and other
// connections holding the write lock or racing for the same command id.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/tests/statement_log.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/tests/sqlite_fixture.hpp"

namespace {

namespace store = korvelin::collab::store;
namespace db = korvelin::support::sqlite;
using namespace korvelin::collab;
using Kind = korvelin::vocab::CollaborationErrorKind;
using CR = store::CommandRequest;
using Outcome = store::StoreResult<store::CommandOutcome<int>>;
using korvelin::collab::testing::StatementLog;

std::optional<store::CollaborationStore> open_store(const std::string& path) {
  auto opened = store::open_collaboration_store(path, "proj", true);
  EXPECT_TRUE(opened.has_value());
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// A command whose payload is one text and whose change adds a dispatch
// version under that text (so every applied command leaves a trace) and
// answers how many it now holds.
Outcome run(store::CollaborationStore& s, std::string_view id, store::ExpectedVersion expected,
            const std::string& payload, int* ran = nullptr, const store::InTransaction& after = {},
            const store::ExecuteOptions& options = {}) {
  return store::execute_command<int>(
      s, id, expected, [&] { return CR::write_with_text(expected, payload); },
      [&](lab_state::LabState& state) -> store::StoreResult<int> {
        if (ran) ++*ran;
        state.dispatch_versions[payload] = state.version;
        return static_cast<int>(state.dispatch_versions.size());
      },
      after, options);
}

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("collaboration.sqlite");
    store_ = open_store(path_);
    ASSERT_TRUE(store_.has_value());
  }

  std::string state_text() { return store::read_state_text(*store_).value(); }
  std::uint64_t stored_version() { return lab_state::LabState::from_json(state_text()).value().version; }
  std::vector<std::tuple<std::string, std::string>> commands() {
    return store_->connection.query_all<std::string, std::string>("SELECT id,request FROM lab_commands ORDER BY id")
        .value();
  }
  void set_pending_handoff() {
    auto done = store::execute_command<void>(
        *store_, "handoff", std::nullopt, [] { return CR::write_with_text(std::nullopt, "handoff"); },
        [](lab_state::LabState& state) -> store::StoreResult<void> {
          state.pending_handoff = handoff::PendingHandoff{"handoff", {}};
          return {};
        });
    ASSERT_TRUE(done.has_value());
  }

  db::testing::TempDir dir_;
  std::string path_;
  std::optional<store::CollaborationStore> store_;
};

// Each row starts from a conversation at version 2 made by "c1" (no expected
// version, payload "a") and "c2" (expected 1, payload "b").
TEST(ExecutorCommands, ReplayConflictAndVersionChecks) {
  struct Case {
    const char* name;
    std::string id;
    store::ExpectedVersion expected;
    std::string payload;
    bool handoff_pending;
    std::optional<bool> replayed;  // none: the command fails with `error`
    Kind error = Kind::Storage;
  };
  const Case cases[]{
      {"same request again", "c1", std::nullopt, "a", false, true},
      {"same request with a now stale version", "c2", 1, "b", false, true},
      {"replay while a handoff is pending", "c2", 1, "b", true, true},
      {"another payload", "c1", std::nullopt, "x", false, std::nullopt, Kind::IdempotencyConflict},
      {"another expected version", "c2", 2, "b", false, std::nullopt, Kind::IdempotencyConflict},
      {"expected version where none was", "c1", 2, "a", false, std::nullopt, Kind::IdempotencyConflict},
      {"no expected version where one was", "c2", std::nullopt, "b", false, std::nullopt, Kind::IdempotencyConflict},
      {"stale expected version", "c3", 1, "c", false, std::nullopt, Kind::VersionConflict},
      {"current expected version", "c3", 2, "c", false, false},
      {"no expected version", "c3", std::nullopt, "c", false, false},
      {"expected version while a handoff is pending", "c3", 3, "c", true, std::nullopt, Kind::CoordinatorLocked},
      {"no expected version while a handoff is pending", "c3", std::nullopt, "c", true, false},
      {"512-byte id", std::string(512, 'i'), std::nullopt, "c", false, false},
      {"513-byte id", std::string(513, 'i'), std::nullopt, "c", false, std::nullopt, Kind::InvalidInput},
      {"empty id", "", std::nullopt, "c", false, std::nullopt, Kind::InvalidInput},
      {"blank id", " \t", std::nullopt, "c", false, std::nullopt, Kind::InvalidInput},
      {"id with a control character", "c\x01", std::nullopt, "c", false, std::nullopt, Kind::InvalidInput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db::testing::TempDir dir;
    auto s = open_store(dir.file("collaboration.sqlite"));
    ASSERT_TRUE(s);
    ASSERT_TRUE(run(*s, "c1", std::nullopt, "a"));
    ASSERT_TRUE(run(*s, "c2", 1, "b"));
    std::uint64_t version = 2;
    if (c.handoff_pending) {
      ASSERT_TRUE(store::execute_command<void>(
          *s, "handoff", std::nullopt, [] { return CR::write_with_text(std::nullopt, "handoff"); },
          [](lab_state::LabState& state) -> store::StoreResult<void> {
            state.pending_handoff = handoff::PendingHandoff{"handoff", {}};
            return {};
          }));
      version = 3;
    }
    const std::string before = store::read_state_text(*s).value();
    const auto commands_before = s->connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands").value();

    int ran = 0;
    const Outcome outcome = run(*s, c.id, c.expected, c.payload, &ran);
    const std::string after = store::read_state_text(*s).value();
    const auto commands_after = s->connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands").value();
    if (!c.replayed) {
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), c.error);
      EXPECT_EQ(ran, 0);
      EXPECT_EQ(after, before);
      EXPECT_EQ(commands_after, commands_before);
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << outcome.error().name();
    EXPECT_EQ(outcome->replayed, *c.replayed);
    if (*c.replayed) {
      EXPECT_EQ(ran, 0);
      EXPECT_FALSE(outcome->value.has_value());
      EXPECT_EQ(after, before);
      EXPECT_EQ(commands_after, commands_before);
    } else {
      EXPECT_EQ(ran, 1);
      ASSERT_TRUE(outcome->value.has_value());
      EXPECT_EQ(*outcome->value, 3);  // "a", "b" and "c"
      EXPECT_EQ(lab_state::LabState::from_json(after).value().version, version + 1);
      EXPECT_EQ(commands_after, commands_before + 1);
      EXPECT_EQ(s->connection.query_one<std::string>("SELECT request FROM lab_commands WHERE id=?1", c.id).value(),
                CR::write_with_text(c.expected, c.payload).value());
    }
  }
}

TEST_F(ExecutorTest, ReadyRequestTextAndFindingACommandByIt) {
  const std::string request = CR::write_kind_id_flag(std::nullopt, "approve", "ap", true).value();
  const store::Change<void> nothing = [](lab_state::LabState&) -> store::StoreResult<void> { return {}; };
  ASSERT_FALSE(store::execute_command<void>(*store_, "z-cmd", std::nullopt, request, nothing)->replayed);
  ASSERT_FALSE(store::execute_command<void>(*store_, "m-cmd", std::nullopt, request, nothing)->replayed);
  EXPECT_TRUE(store::execute_command<void>(*store_, "m-cmd", std::nullopt, request, nothing)->replayed);
  EXPECT_EQ(store::execute_command<void>(*store_, "m-cmd", std::nullopt, request + " ", nothing).error(),
            Kind::IdempotencyConflict);
  EXPECT_EQ(store::find_command_by_request(*store_, request).value(), "m-cmd");
  EXPECT_EQ(store::find_command_by_request(*store_, request.substr(1)).value(), std::nullopt);
  EXPECT_EQ(stored_version(), 2u);
}

TEST_F(ExecutorTest, ReadRightAfterACommandComesFromTheCache) {
  const auto earlier = store::load_lab_state(*store_).value();
  ASSERT_TRUE(run(*store_, "c1", std::nullopt, "a"));
  const auto swapped = store_->lab_state.document;
  ASSERT_NE(swapped, earlier);
  // A reload always builds a new shared document: the same pointer means
  // the read neither queried the document nor parsed it.
  const auto read = store::load_lab_state(*store_).value();
  EXPECT_EQ(read, swapped);
  EXPECT_EQ(read->version, earlier->version + 1);
  EXPECT_EQ(read->dispatch_versions.at("a"), 0u);
  EXPECT_EQ(earlier->version, 0u);  // an earlier holder keeps its document
  EXPECT_EQ(*read, lab_state::LabState::from_json(state_text()).value());
  EXPECT_EQ(store_->lab_state.key.total_changes, store_->connection.total_changes());
  EXPECT_EQ(store_->lab_state.key.state_generation, store::state_generation(*store_).value());

  // A replay leaves the entry alone.
  ASSERT_TRUE(run(*store_, "c1", std::nullopt, "a")->replayed);
  EXPECT_EQ(store::load_lab_state(*store_).value(), swapped);
}

// A command reads the stored document only when the counters read under the
// write lock cannot prove the cached one current; whichever it starts from,
// it works on the stored state (every key written in between survives), and
// a reader that holds the cached document keeps it as it was.
TEST_F(ExecutorTest, TheStoredDocumentIsReadOnlyWhenTheCacheIsNotCurrent) {
  const std::string document_read = "SELECT state FROM lab_state WHERE singleton=1";
  auto other = db::Connection::open(path_, {});
  ASSERT_TRUE(other);
  // Adds a key to the stored document without a command, as another writer
  // would; the version stays.
  auto write_outside = [&](db::Connection& connection, const std::string& key) {
    auto state = lab_state::LabState::from_json(state_text()).value();
    state.dispatch_versions[key] = 99;
    ASSERT_TRUE(connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json()));
  };
  std::shared_ptr<const lab_state::LabState> reader;
  struct Step {
    const char* what;
    std::function<void()> before;
    bool reads_document;
  };
  const Step steps[]{
      {"the first command after opening", [] {}, true},
      {"right after a command", [] {}, false},
      {"after this connection wrote another table",
       [&] {
         ASSERT_TRUE(store_->connection.execute("INSERT INTO messages(id,delivery,record) VALUES('m','queued','{}')"));
       },
       false},
      {"while a reader holds the cached document", [&] { reader = store::load_lab_state(*store_).value(); }, false},
      {"after this connection rewrote the document", [&] { write_outside(store_->connection, "own"); }, true},
      {"after another connection rewrote the document", [&] { write_outside(*other, "foreign"); }, true},
      {"after another connection wrote another table",
       [&] { ASSERT_TRUE(other->execute("INSERT INTO messages(id,delivery,record) VALUES('n','queued','{}')")); },
       true},
      {"once more with nothing in between", [] {}, false},
  };
  std::size_t applied = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.before();
    const lab_state::LabState held = reader ? *reader : lab_state::LabState{};
    StatementLog log(store_->connection);
    const std::string payload = "p" + std::to_string(applied);
    ASSERT_FALSE(run(*store_, "c" + std::to_string(applied), std::nullopt, payload)->replayed);
    ++applied;
    const bool read = std::ranges::find(log.texts(), document_read) != log.texts().end();
    EXPECT_EQ(read, step.reads_document) << ::testing::PrintToString(log.texts());
    if (reader) {
      EXPECT_EQ(*reader, held);
    }
  }
  const auto stored = lab_state::LabState::from_json(state_text()).value();
  EXPECT_EQ(stored.version, applied);
  EXPECT_EQ(stored.dispatch_versions.size(), applied + 2);  // every payload, "own" and "foreign"
  EXPECT_EQ(*store::load_lab_state(*store_).value(), stored);
}

// Failures inside the transaction: the document, the journal and the version
// stay as they were, and the same command id applies later. The cache keeps
// its entry when a reader holds the document (the command changed a copy);
// when the command had taken the cached document over as its working copy,
// the entry is empty and the next read loads the stored document, with
// nothing of the failed change in it.
TEST_F(ExecutorTest, AFailedCommandLeavesNothingBehind) {
  ASSERT_TRUE(run(*store_, "c0", std::nullopt, "first"));
  struct Case {
    const char* name;
    Kind error;
    std::function<void()> inject;
    std::function<void()> remove;
    store::InTransaction after = {};
    bool change_fails = false;
    bool not_utf8 = false;  // the change leaves a text that is not UTF-8
  };
  auto& c = store_->connection;
  const Case cases[]{
      {"the change fails half-way", Kind::WorkerInstanceBusy, [] {}, [] {}, {}, true},
      {"the changed document is not UTF-8", Kind::InvalidInput, [] {}, [] {}, {}, false, true},
      {"the journal insert fails", Kind::Storage,
       [&] {
         ASSERT_TRUE(c.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.lab_commands "
                               "BEGIN SELECT RAISE(ABORT,'refused'); END"));
       },
       [&] { ASSERT_TRUE(c.execute("DROP TRIGGER temp.refuse")); }},
      {"the write after the journal fails", Kind::NotFound, [] {}, [] {},
       [](store::CollaborationStore& s) -> store::StoreResult<void> {
         // Its own row is undone with everything else.
         EXPECT_TRUE(s.connection.execute("INSERT INTO messages(id,delivery,record) VALUES('m','queued','{}')"));
         return std::unexpected(Kind::NotFound);
       }},
      {"an approval's activity cannot be read", Kind::CorruptStore,
       [&] {
         ASSERT_TRUE(c.execute("INSERT INTO turns(id,session,active,record) VALUES('t','s',1,'{}')"));
         ASSERT_TRUE(c.execute("INSERT INTO activities(id,rev,ord,turn,role,status,record,approval_id) "
                               "VALUES('act',0,0,'t','executor','started','not json','ap')"));
       },
       [&] {
         ASSERT_TRUE(c.execute("DELETE FROM activities"));
         ASSERT_TRUE(c.execute("DELETE FROM turns"));
       }},
  };
  for (const bool held : {true, false}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.name) + (held ? ", document held by a reader" : ", document taken over"));
      k.inject();
      std::shared_ptr<const lab_state::LabState> cached = store::load_lab_state(*store_).value();
      const lab_state::LabState cached_value = *cached;
      if (!held) cached.reset();
      const std::string before = state_text();
      const auto journal = commands();
      const auto messages = c.query_one<std::int64_t>("SELECT count(*) FROM messages").value();
      const auto rev = c.query_one<std::int64_t>("SELECT value FROM feed_counters WHERE name='rev'").value();

      const Outcome outcome = store::execute_command<int>(
          *store_, "cmd", std::nullopt, [] { return CR::write_with_text(std::nullopt, "second"); },
          [&](lab_state::LabState& state) -> store::StoreResult<int> {
            state.dispatch_versions[k.not_utf8 ? "leaked\xff" : "leaked"] = 1;
            state.approvals["ap"] = korvelin::application::Approval{"ap", std::nullopt, "i", "plan", "s", {}, true};
            if (k.change_fails) return std::unexpected(Kind::WorkerInstanceBusy);
            return 1;
          },
          k.after);
      ASSERT_FALSE(outcome.has_value());
      EXPECT_EQ(outcome.error(), k.error);
      EXPECT_EQ(state_text(), before);
      EXPECT_EQ(commands(), journal);
      EXPECT_EQ(c.query_one<std::int64_t>("SELECT count(*) FROM messages").value(), messages);
      EXPECT_EQ(c.query_one<std::int64_t>("SELECT value FROM feed_counters WHERE name='rev'").value(), rev);
      if (held) {
        EXPECT_EQ(store_->lab_state.document, cached);
        EXPECT_EQ(store::load_lab_state(*store_).value(), cached);  // still current, not reloaded
        EXPECT_EQ(*cached, cached_value);                           // the change ran on a copy
      } else {
        EXPECT_EQ(store_->lab_state.document, nullptr);
        EXPECT_EQ(*store::load_lab_state(*store_).value(), cached_value);
      }
      EXPECT_EQ(cached_value.version, 1u);

      k.remove();
      // The next command starts from the stored document: "first" and its own.
      const Outcome next = run(*store_, "cmd", std::nullopt, "second");
      ASSERT_TRUE(next.has_value());
      EXPECT_EQ(next->value, 2);
      EXPECT_EQ(stored_version(), 2u);
      ASSERT_TRUE(c.execute("DELETE FROM lab_commands WHERE id='cmd'"));
      ASSERT_TRUE(c.execute("DELETE FROM messages"));
      ASSERT_TRUE(c.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", before));
    }
  }
}

// The call site's extra write runs after the journal row, inside the same
// transaction, and commits with the command; a replay does not run it.
TEST_F(ExecutorTest, WriteAfterTheJournalCommitsWithTheCommand) {
  int calls = 0;
  const store::InTransaction notice = [&](store::CollaborationStore& s) -> store::StoreResult<void> {
    ++calls;
    EXPECT_FALSE(s.connection.autocommit());
    EXPECT_EQ(s.connection.query_one<std::int64_t>("SELECT count(*) FROM lab_commands WHERE id='switch'").value(), 1);
    KV_TRY_VOID(store::mapped(s.connection.execute(
        "INSERT INTO messages(id,delivery,record) VALUES('switch','processed','{}')")));
    return {};
  };
  ASSERT_FALSE(run(*store_, "switch", std::nullopt, "a", nullptr, notice)->replayed);
  ASSERT_TRUE(run(*store_, "switch", std::nullopt, "a", nullptr, notice)->replayed);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(store_->connection.query_one<std::int64_t>("SELECT count(*) FROM messages").value(), 1);
  EXPECT_EQ(store::load_lab_state(*store_).value(), store_->lab_state.document);
}

TEST_F(ExecutorTest, UnreadableStoredDocumentIsACorruptStore) {
  const struct {
    const char* name;
    std::string text;
  } cases[]{
      {"not JSON", "{"},
      {"not a document", "[]"},
      {"another project's document", lab_state::LabState::initial("other").to_json()},
      {"a text in the document that is not UTF-8", [] {
         auto state = lab_state::LabState::initial("proj");
         state.dismissed_wakeup_messages.insert("message-\xff");
         return state.to_json();
       }()},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Stored as the bytes they are: a bound text would be refused before it
    // reached the table.
    const db::Blob bytes(k.text.begin(), k.text.end());
    ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=CAST(?1 AS TEXT) WHERE singleton=1", bytes));
    int ran = 0;
    EXPECT_EQ(run(*store_, "c1", std::nullopt, "a", &ran).error(), Kind::CorruptStore);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(state_text(), k.text);
    EXPECT_TRUE(commands().empty());
  }
}

// Only approvals that the change added or altered have their activities
// refreshed. A refresh would move each planted "started" row back to
// "awaiting_approval"; rows of unchanged and removed approvals keep it.
TEST_F(ExecutorTest, AddedAndChangedApprovalsRefreshTheirActivities) {
  auto& c = store_->connection;
  lab_state::ChatTurn turn;
  turn.id = "t";
  ASSERT_TRUE(c.execute("INSERT INTO turns(id,session,active,record) VALUES('t','s',1,?1)",
                        korvelin::json::to_text(turn)));
  for (const std::string id : {"same", "changed", "gone", "added"}) {
    lab_state::ActivityRecord record;
    record.id = "act-" + id;
    record.turn_id = "t";
    record.instance_id = "i";
    record.kind = lab_state::ActivityKind::command;
    record.status = lab_state::ActivityStatus::started;
    record.started_at_ms = 5;
    record.approval_id = id;
    ASSERT_TRUE(store::write_activity(*store_, record, std::nullopt, false));
  }
  auto approval = [](const std::string& id) {
    return korvelin::application::Approval{id, std::nullopt, "i", "plan", "s", korvelin::json::Value::object(),
                                           std::nullopt};
  };
  auto status = [&](const std::string& id) {
    return c.query_one<std::string>("SELECT status FROM activities WHERE id=?1", "act-" + id).value();
  };
  auto rev = [&](const std::string& id) {
    return c.query_one<std::int64_t>("SELECT rev FROM activities WHERE id=?1", "act-" + id).value();
  };

  const store::Change<void> first = [&](lab_state::LabState& state) -> store::StoreResult<void> {
    for (const char* id : {"same", "changed", "gone"}) state.approvals[id] = approval(id);
    return {};
  };
  ASSERT_TRUE(store::execute_command<void>(*store_, "first", std::nullopt,
                                           [] { return CR::write_with_text(std::nullopt, "first"); }, first));
  for (const char* id : {"same", "changed", "gone"}) EXPECT_EQ(status(id), "awaiting_approval") << id;
  EXPECT_EQ(status("added"), "started");

  ASSERT_TRUE(c.execute("UPDATE activities SET status='started' WHERE id IN ('act-same','act-gone')"));
  const auto same_rev = rev("same");
  const auto gone_rev = rev("gone");
  const store::Change<void> second = [&](lab_state::LabState& state) -> store::StoreResult<void> {
    state.approvals["changed"].decision = true;
    state.approvals.erase("gone");
    state.approvals["added"] = approval("added");
    return {};
  };
  ASSERT_TRUE(store::execute_command<void>(*store_, "second", std::nullopt,
                                           [] { return CR::write_with_text(std::nullopt, "second"); }, second));
  EXPECT_EQ(status("changed"), "started");
  EXPECT_EQ(status("added"), "awaiting_approval");
  EXPECT_EQ(status("same"), "started");
  EXPECT_EQ(rev("same"), same_rev);
  EXPECT_EQ(status("gone"), "started");
  EXPECT_EQ(rev("gone"), gone_rev);
  EXPECT_LT(rev("added"), rev("changed"));  // visited in id order
}

TEST_F(ExecutorTest, HandoffCheckedOnTheCachedStateForTheRecoveryCommand) {
  const store::ExecuteOptions always{store::HandoffCheck::CachedStateAlways};
  ASSERT_FALSE(run(*store_, "before", std::nullopt, "a", nullptr, {}, always)->replayed);
  set_pending_handoff();
  int ran = 0;
  EXPECT_EQ(run(*store_, "recover", std::nullopt, "b", &ran, {}, always).error(), Kind::CoordinatorLocked);
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(stored_version(), 2u);
  // The handoff ends through another connection: the stale cache is reloaded.
  auto other = db::Connection::open(path_, {});
  ASSERT_TRUE(other);
  auto state = lab_state::LabState::from_json(state_text()).value();
  state.pending_handoff.reset();
  ASSERT_TRUE(other->execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json()));
  EXPECT_FALSE(run(*store_, "recover", std::nullopt, "b", &ran, {}, always)->replayed);
  EXPECT_EQ(ran, 1);
}

TEST_F(ExecutorTest, BusyWhileAnotherConnectionHoldsTheWriteLock) {
  ASSERT_TRUE(store_->connection.set_busy_timeout(std::chrono::milliseconds(50)));
  auto other = db::Connection::open(path_, {});
  ASSERT_TRUE(other);
  const std::string before = state_text();
  {
    auto lock = other->begin_immediate();
    ASSERT_TRUE(lock);
    int ran = 0;
    EXPECT_EQ(run(*store_, "c1", std::nullopt, "a", &ran).error(), Kind::Busy);
    EXPECT_EQ(ran, 0);
  }
  EXPECT_EQ(state_text(), before);
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(run(*store_, "c1", std::nullopt, "a")->replayed);
}

// Two stores on one file, one thread each, issue the same command at once:
// the write lock orders them, one applies and the other replays.
TEST_F(ExecutorTest, TwoConnectionsRacingOneCommandIdApplyItOnce) {
  auto second = open_store(path_);
  ASSERT_TRUE(second);
  store::CollaborationStore* stores[2] = {&*store_, &*second};
  constexpr int kRounds = 20;
  std::atomic<int> ran{0};
  for (int round = 0; round < kRounds; ++round) {
    const std::string id = "race-" + std::to_string(round);
    std::barrier start(2);
    Outcome outcomes[2];
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        outcomes[i] = store::execute_command<int>(
            *stores[i], id, std::nullopt, [&] { return CR::write_with_text(std::nullopt, id); },
            [&](lab_state::LabState& state) -> store::StoreResult<int> {
              ++ran;
              state.dispatch_versions[id] = state.version;
              return 0;
            });
      });
    }
    threads.clear();
    ASSERT_TRUE(outcomes[0].has_value()) << outcomes[0].error().name();
    ASSERT_TRUE(outcomes[1].has_value()) << outcomes[1].error().name();
    EXPECT_NE(outcomes[0]->replayed, outcomes[1]->replayed) << id;
  }
  EXPECT_EQ(ran.load(), kRounds);
  EXPECT_EQ(stored_version(), static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(commands().size(), static_cast<std::size_t>(kRounds));
  // Each store sees the other's commits.
  EXPECT_EQ(store::load_lab_state(*store_).value()->version, static_cast<std::uint64_t>(kRounds));
  EXPECT_EQ(store::load_lab_state(*second).value()->version, static_cast<std::uint64_t>(kRounds));
}

TEST_F(ExecutorTest, VersionAtItsLargestCannotGrow) {
  auto state = lab_state::LabState::from_json(state_text()).value();
  state.version = UINT64_MAX;
  ASSERT_TRUE(store_->connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", state.to_json()));
  const std::string before = state_text();
  EXPECT_EQ(run(*store_, "c1", UINT64_MAX, "a").error(), Kind::CorruptStore);
  EXPECT_EQ(state_text(), before);
  EXPECT_TRUE(commands().empty());
}

}  // namespace
