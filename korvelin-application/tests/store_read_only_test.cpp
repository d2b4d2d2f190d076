// Inspection of lab.sqlite files of every version as they are, on a
// read-only connection inside a read transaction of the caller.
#include "korvelin-application/sqlite/read_only.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-application/tests/store_fixture.hpp"
#include "korvelin-domain/task_projection.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

const domain::Principal kUser{std::string(kProject), "u", domain::Role{domain::role::User{}}};

// A task created by one step, written as the appends write it.
void add_task(db::Connection& c, const std::string& id) {
  const domain::Command create{
      domain::command::Create{std::nullopt, domain::Requirements{"goal", "scope", {"d"}, {"c"}, std::nullopt}}};
  const auto task = domain::task::Task::create(std::string(kProject), id, std::nullopt,
                                               domain::task::Requirements{"goal", "scope", {"d"}, {"c"}});
  c.execute("INSERT INTO tasks(id,version,steps,projection) VALUES(?1,1,1,?2)", id,
            domain::task::projection_text(task))
      .value();
  c.execute("INSERT INTO task_steps VALUES(?1,1,1,?2,?3)", id, json::to_text(create), kUser.write_json()).value();
  c.execute("INSERT INTO commands VALUES(?1,?2,'[]','')", "create-" + id, id).value();
}

std::int64_t add_message(db::Connection& c, std::string_view state, std::string_view project = kProject) {
  const OutboundMessage message{std::string(project), "t1", "r1", 1, "i1",
                                OutboundRecipient{outbound_recipient::User{}}, OutboundRecipient{outbound_recipient::User{}},
                                OutboundKind::Stop, std::nullopt, domain::Command{domain::command::Resume{}}};
  c.execute("INSERT INTO outbox(command_id,task_id,message,state) VALUES('create-t1','t1',?1,?2)",
            json::to_text(message), state)
      .value();
  return c.last_insert_rowid();
}

class StoreReadOnly : public ::testing::Test {
 protected:
  std::string path(std::string_view name = "lab.sqlite") const { return dir_.file(name); }
  Result<read_only::TaskStoreView> inspect_file(const std::string& file, std::string_view project = kProject) {
    db::OpenOptions options;
    options.flags = db::OpenFlags::ReadOnly | db::OpenFlags::NoMutex;
    auto connection = db::Connection::open(file, options);
    if (!connection) return std::unexpected(map_database_error(connection.error()));
    auto read = connection->begin_deferred();
    if (!read) return std::unexpected(map_database_error(read.error()));
    const std::string before = korvelin::test::get_file(file);
    auto view = read_only::inspect(*connection, project);
    EXPECT_EQ(korvelin::test::get_file(file), before);
    return view;
  }

  TempDir dir_;
};

TEST_F(StoreReadOnly, AnEmptyCurrentFileHasNothingPending) {
  open_store(path());
  auto view = inspect_file(path());
  ASSERT_TRUE(ok(view));
  EXPECT_TRUE(view->tasks.empty());
  EXPECT_TRUE(view->open_sessions.empty());
  EXPECT_TRUE(view->queued_messages.empty());
  EXPECT_FALSE(view->pending_work);
}

TEST_F(StoreReadOnly, EveryOlderVersionIsReadAsItIs) {
  for (std::uint32_t version = 1; version <= 11; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    const std::string file = path("v" + std::to_string(version) + ".sqlite");
    make_older_store(file, version);
    {
      db::Connection c = raw(file);
      add_task(c, "t1");
      add_task(c, "t0");
      add_message(c, "queued");
    }
    auto view = inspect_file(file);
    ASSERT_TRUE(ok(view));
    ASSERT_EQ(view->tasks.size(), 2u);
    EXPECT_EQ(view->tasks[0].id, "t0");
    ASSERT_EQ(view->queued_messages.size(), 1u);
    EXPECT_EQ(view->queued_messages[0].state, OutboxState::queued);
    EXPECT_FALSE(view->pending_work);
    EXPECT_EQ(user_version(file), version);
  }
}

TEST_F(StoreReadOnly, PendingWorkFollowsWhatEachVersionKnows) {
  make_older_store(path("v11.sqlite"), 11);
  {
    db::Connection c = raw(path("v11.sqlite"));
    add_task(c, "t1");
    add_message(c, "claimed");
  }
  EXPECT_TRUE(inspect_file(path("v11.sqlite")).value().pending_work);

  open_store(path());
  {
    db::Connection c = raw(path());
    add_task(c, "t1");
    const std::int64_t id = add_message(c, "claimed");
    const std::int64_t queued = add_message(c, "queued");
    c.execute("UPDATE outbox SET retired='run_withdrawn',retired_at=1 WHERE id IN (?1,?2)", id, queued).value();
  }
  auto view = inspect_file(path());
  EXPECT_FALSE(view.value().pending_work);
  EXPECT_TRUE(view.value().queued_messages.empty());
  raw(path()).execute("INSERT INTO run_turn_admissions VALUES('u1','t1','r1',1,'conv')").value();
  EXPECT_TRUE(inspect_file(path()).value().pending_work);
  raw(path()).execute("UPDATE run_turn_admissions SET pending_conversation=0").value();
  raw(path()).execute_script("INSERT INTO commands VALUES('f1','t1','[]','');"
                      "INSERT INTO inbox VALUES('f1','t1','{}','{}','pending',NULL)")
      .value();
  EXPECT_TRUE(inspect_file(path()).value().pending_work);
}

TEST_F(StoreReadOnly, OpenSessionsAreThoseWhoseCurrentAttemptIsNotClosed) {
  TaskStore store = open_store(path());
  const domain::Principal dispatcher{std::string(kProject), "d", domain::Role{domain::role::Dispatcher{}}};
  auto run = [&](std::string session, std::string id, std::optional<std::uint64_t> expected, SessionCommand change) {
    auto transaction = begin_immediate(store);
    auto current = read_session_record(store.connection, kProject, session).value();
    auto next = session::apply_command(current, session, kProject, change).value();
    write_session_record(*transaction, next, SessionCommandRequest{id, session, expected, change}, dispatcher,
                         current ? current->version : 0)
        .value();
    commit(std::move(*transaction)).value();
  };
  for (const std::string session : {"s1", "s2"}) {
    run(session, session + "-p", 0,
        SessionCommand{session_command::Prepare{SessionIntent{std::string(kProject), "i1", "codex", "1.0",
                                                              "/state/" + session, "a1", std::nullopt}}});
    run(session, session + "-b", 1, SessionCommand{session_command::BeginCreation{}});
  }
  run("s2", "s2-c", std::nullopt, SessionCommand{session_command::CloseAttempt{"a1", "exited"}});
  // s3 and s4 were resumed after their creation attempt closed; only s4's
  // resume attempt closed as well. The current attempt decides, not the first.
  for (const std::string session : {"s3", "s4"}) {
    const SessionIdentity identity{std::string(kProject), session, "i1", "codex", "/state/" + session, "n-" + session};
    run(session, session + "-p", 0,
        SessionCommand{session_command::Prepare{SessionIntent{std::string(kProject), "i1", "codex", "1.0",
                                                              "/state/" + session, "a1", std::nullopt}}});
    run(session, session + "-b", 1, SessionCommand{session_command::BeginCreation{}});
    run(session, session + "-cc", std::nullopt, SessionCommand{session_command::ConfirmCreated{identity, "a1", "1.0"}});
    run(session, session + "-c1", std::nullopt, SessionCommand{session_command::CloseAttempt{"a1", "exited"}});
    run(session, session + "-v", std::nullopt, SessionCommand{session_command::VerifyResume{"v1", identity, "same"}});
    run(session, session + "-r", 5, SessionCommand{session_command::BeginResume{"a2", "v1", "1.1", std::nullopt}});
    run(session, session + "-cr", std::nullopt, SessionCommand{session_command::ConfirmResumed{identity, "a2", "1.1"}});
  }
  run("s4", "s4-c2", std::nullopt, SessionCommand{session_command::CloseAttempt{"a2", "exited"}});
  auto view = inspect_file(path());
  ASSERT_TRUE(ok(view));
  EXPECT_EQ(view->open_sessions, (std::vector<read_only::OpenSessionEntry>{{"s1", "a1", SessionState::Starting},
                                                                            {"s3", "a2", SessionState::Active}}));
}

TEST_F(StoreReadOnly, OtherKindsVersionsAndProjectsAreRefused) {
  open_store(path());
  EXPECT_EQ(error_of(inspect_file(path(), "project-2")), "ProjectMismatch");
  {
    db::Connection c = raw(path());
    add_task(c, "t1");
    add_message(c, "queued", "project-2");
  }
  EXPECT_EQ(error_of(inspect_file(path())), "ProjectMismatch");

  struct Case {
    const char* name;
    std::uint32_t version;
    std::uint32_t application_id;
  };
  for (const Case test : {Case{"future.sqlite", 13, migration::kApplicationId}, Case{"templates.sqlite", 3, 0x4B56544D},
                          Case{"blank.sqlite", 0, migration::kApplicationId}}) {
    const std::string file = path(test.name);
    make_older_store(file, 1);
    db::Connection c = raw(file);
    c.set_user_version(test.version).value();
    c.set_application_id(test.application_id).value();
    EXPECT_EQ(error_of(inspect_file(file)), "UnsupportedSchema") << test.name;
  }
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
