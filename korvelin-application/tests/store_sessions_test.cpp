// Session records with their commands, versions, native keys, run bindings
// and audit, and the verifying read that refuses any disagreement.
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

namespace sc = session_command;

class StoreSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_store(dir_.file("lab.sqlite")));
    c().execute("INSERT INTO tasks VALUES('t1',1,1,'{}')").value();
  }
  db::Connection& c() { return store_->connection; }
  static domain::Principal dispatcher() {
    return domain::Principal{std::string(kProject), "d", domain::Role{domain::role::Dispatcher{}}};
  }
  static SessionIntent intent(std::string session, bool bound) {
    return SessionIntent{std::string(kProject), "i1", "codex", "1.0", "/state/" + session, "a1",
                         bound ? std::optional(SessionRunBinding{"t1", "r1", 1}) : std::nullopt};
  }
  static SessionIdentity identity(const std::string& session, std::string native) {
    return SessionIdentity{std::string(kProject), session, "i1", "codex", "/state/" + session, std::move(native)};
  }

  // Applies and stores one command as the session service would.
  Result<SessionRecord> execute(const SessionCommandRequest& request) {
    KV_TRY(WriteTransaction transaction, begin_immediate(*store_));
    KV_TRY(auto replayed, find_session_command(c(), kProject, request, dispatcher()));
    if (replayed) return *replayed;
    KV_TRY(std::optional<SessionRecord> current, read_session_record(c(), kProject, request.session_id));
    const std::uint64_t stored = current ? current->version : 0;
    KV_TRY(SessionRecord next, session::apply_command(current, request.session_id, kProject, request.change));
    KV_TRY_VOID(write_session_record(transaction, next, request, dispatcher(), stored));
    KV_TRY_VOID(commit(std::move(transaction)));
    return next;
  }
  SessionRecord start(const std::string& session, bool bound, const std::string& prefix) {
    execute({prefix + "-prepare", session, 0, SessionCommand{sc::Prepare{intent(session, bound)}}}).value();
    return execute({prefix + "-begin", session, 1, SessionCommand{sc::BeginCreation{}}}).value();
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

TEST_F(StoreSessions, CommandsStoreVersionedRecordsWithTheirAudit) {
  const SessionRecord started = start("s1", true, "c");
  EXPECT_EQ(started.version, 2u);
  EXPECT_EQ(load_session_record(c(), kProject, "s1").value(), started);
  EXPECT_EQ(error_of(load_session_record(c(), kProject, "s2")), "NotFound");
  EXPECT_EQ(session_audit_entries(c(), "s1").value(),
            (std::vector<SessionAuditEntry>{{1, "c-prepare", "prepare", 1}, {2, "c-begin", "begin_creation", 2}}));
  EXPECT_EQ(run_binding(c(), "t1", "r1").value(), std::pair(std::string("s1"), std::string("a1")));
  EXPECT_TRUE(session_binding_exists(c(), "t1", "r1").value());

  // A repeat answers with the stored record even after the session moved on;
  // the same id with another expected version conflicts.
  const SessionRecord confirmed =
      execute({"c-confirm", "s1", std::nullopt, SessionCommand{sc::ConfirmCreated{identity("s1", "n1"), "a1", "1.0"}}})
          .value();
  EXPECT_EQ(execute({"c-begin", "s1", 1, SessionCommand{sc::BeginCreation{}}}).value(), started);
  EXPECT_EQ(error_of(execute({"c-begin", "s1", 2, SessionCommand{sc::BeginCreation{}}})), "IdempotencyConflict");
  EXPECT_EQ(load_session_record(c(), kProject, "s1").value(), confirmed);
  EXPECT_EQ(c().query_one<std::string>("SELECT native_key FROM session_records").value(),
            R"(["codex","/state/s1","n1"])");
}

TEST_F(StoreSessions, StaleVersionsAndTakenNativeKeysWriteNothing) {
  const SessionRecord started = start("s1", false, "c");
  const SessionCommandRequest prepare{"x", "s1", 0, SessionCommand{sc::Prepare{intent("s1", false)}}};
  auto write = [&](const SessionRecord& record, const SessionCommandRequest& request,
                   std::uint64_t stored) -> Result<void> {
    KV_TRY(WriteTransaction transaction, begin_immediate(*store_));
    KV_TRY_VOID(write_session_record(transaction, record, request, dispatcher(), stored));
    return commit(std::move(transaction));
  };
  SessionRecord next = started;
  next.version = 3;
  EXPECT_EQ(error_of(write(next, prepare, 1)), "VersionConflict");
  SessionRecord first = started;
  first.version = 1;
  EXPECT_EQ(error_of(write(first, prepare, 0)), "Storage");
  EXPECT_EQ(session_audit_entries(c(), "s1").value().size(), 2u);
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM session_commands").value(), 2);

  // Two records that claim the same native session: the second is refused;
  // the holder writes its own again.
  start("s2", false, "d");
  const SessionRecord confirmed =
      execute({"c-confirm", "s1", std::nullopt, SessionCommand{sc::ConfirmCreated{identity("s1", "n1"), "a1", "1.0"}}})
          .value();
  SessionRecord clash = confirmed;
  clash.session_id = "s2";
  clash.version = 3;
  EXPECT_EQ(error_of(write(clash, SessionCommandRequest{"y", "s2", std::nullopt, prepare.change}, 2)),
            "BindingMismatch");
  SessionRecord again = confirmed;
  again.version = 4;
  EXPECT_TRUE(ok(write(again, SessionCommandRequest{"z", "s1", std::nullopt, prepare.change}, 3)));
}

TEST_F(StoreSessions, AReadRefusesWhatDisagreesWithTheRecord) {
  start("s1", true, "c");
  start("s2", false, "d");
  struct Case {
    const char* what;
    const char* damage;
  };
  const Case cases[] = {
      {"a native key without a native session", "UPDATE session_records SET native_key='[]' WHERE id='s1'"},
      {"a row version other than the record's", "UPDATE session_records SET version=5 WHERE id='s1'"},
      {"a bound attempt without its binding row", "DELETE FROM session_run_bindings"},
      {"a binding row of another revision", "UPDATE session_run_bindings SET revision=2"},
      {"a record that does not read", "UPDATE session_records SET record='{}' WHERE id='s1'"},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(c().execute_script("SAVEPOINT s").has_value());
    ASSERT_TRUE(c().execute_script(test.damage).has_value()) << test.what;
    EXPECT_EQ(error_of(read_session_record(c(), kProject, "s1")), "CorruptStore") << test.what;
    ASSERT_TRUE(c().execute_script("ROLLBACK TO s; RELEASE s").has_value());
  }
  EXPECT_EQ(error_of(read_session_record(c(), "project-2", "s1")), "CorruptStore");
  // One damaged record fails every page that lists it.
  c().execute("DELETE FROM session_run_bindings").value();
  EXPECT_EQ(error_of(page_session_records(*store_, std::nullopt, 5)), "CorruptStore");
  EXPECT_TRUE(ok(page_session_records(*store_, "s1", 5)));
}

// The binding row keeps naming the attempt that first served the run, so a
// resume of that run must neither write a second row nor move the first.
TEST_F(StoreSessions, AResumeOfABoundRunLeavesItsBindingRowAlone) {
  start("s1", true, "c");
  execute({"c-confirm", "s1", std::nullopt, SessionCommand{sc::ConfirmCreated{identity("s1", "n1"), "a1", "1.0"}}})
      .value();
  execute({"c-close", "s1", std::nullopt, SessionCommand{sc::CloseAttempt{"a1", "exited"}}}).value();
  execute({"c-verify", "s1", std::nullopt, SessionCommand{sc::VerifyResume{"v1", identity("s1", "n1"), "same"}}})
      .value();
  const auto resumed =
      execute({"c-resume", "s1", 5, SessionCommand{sc::BeginResume{"a2", "v1", "1.1", SessionRunBinding{"t1", "r1", 1}}}});
  ASSERT_TRUE(ok(resumed));
  EXPECT_EQ(c().query_all<std::string>("SELECT session_id||'/'||attempt_id||'/'||revision FROM session_run_bindings")
                .value(),
            std::vector<std::string>{"s1/a1/1"});
  const auto loaded = load_session_record(c(), kProject, "s1");
  ASSERT_TRUE(ok(loaded));
  EXPECT_EQ(*loaded, *resumed);

  // A row that names any other attempt of the same session than the first
  // one that served the run, the resuming one included, is a damaged store.
  for (const char* attempt : {"a2", "a9"}) {
    ASSERT_TRUE(c().execute_script("SAVEPOINT s").has_value());
    c().execute("UPDATE session_run_bindings SET attempt_id=?1", attempt).value();
    EXPECT_EQ(error_of(read_session_record(c(), kProject, "s1")), "CorruptStore") << attempt;
    ASSERT_TRUE(c().execute_script("ROLLBACK TO s; RELEASE s").has_value());
  }
}

TEST_F(StoreSessions, ARunBoundOnlyInAPlannedAttemptNeedsNoBindingRow) {
  execute({"p", "s1", 0, SessionCommand{sc::Prepare{intent("s1", true)}}}).value();
  EXPECT_FALSE(session_binding_exists(c(), "t1", "r1").value());
  EXPECT_TRUE(ok(read_session_record(c(), kProject, "s1")));
}

TEST_F(StoreSessions, SessionsArePagedById) {
  for (const char* id : {"s1", "s2", "s3"}) start(id, false, id);
  auto first = page_session_records(*store_, std::nullopt, 2).value();
  ASSERT_EQ(first.items.size(), 2u);
  EXPECT_EQ(first.items[1].session_id, "s2");
  EXPECT_EQ(first.next_cursor, "s2");
  auto second = page_session_records(*store_, first.next_cursor, 2).value();
  ASSERT_EQ(second.items.size(), 1u);
  EXPECT_EQ(second.items[0].session_id, "s3");
  EXPECT_EQ(second.next_cursor, std::nullopt);
}

TEST_F(StoreSessions, ARecordedCloseIsFoundOnlyForItsAttemptWithoutExpectedVersion) {
  start("s1", false, "c");
  EXPECT_EQ(find_close_attempt_command(c(), kProject, "close", "s1", "a1").value(), std::nullopt);
  auto closed = execute({"close", "s1", std::nullopt, SessionCommand{sc::CloseAttempt{"a1", "exited"}}});
  ASSERT_TRUE(ok(closed));
  EXPECT_EQ(find_close_attempt_command(c(), kProject, "close", "s1", "a1").value(), *closed);
  EXPECT_EQ(find_close_attempt_command(c(), kProject, "close", "s1", "a2").value(), std::nullopt);
  EXPECT_EQ(find_close_attempt_command(c(), kProject, "close", "s2", "a1").value(), std::nullopt);
  c().execute("UPDATE session_commands SET request=replace(request,',null,',',3,') WHERE id='close'").value();
  EXPECT_EQ(find_close_attempt_command(c(), kProject, "close", "s1", "a1").value(), std::nullopt);
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
