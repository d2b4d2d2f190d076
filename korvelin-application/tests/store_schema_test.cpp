// The layout of a new lab.sqlite against the one written down for version
// 12: tables, columns, indexes, references and the constraints they carry.
#include <map>
#include <string>
#include <vector>

#include "korvelin-application/tests/store_fixture.hpp"
#include "korvelin-support/sqlite/schema.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

// One column as "name TYPE", then " NN" (NOT NULL), " PKn" (position in the
// primary key), " D=default" and " VIRTUAL" (a generated column).
std::string describe(const db::ColumnInfo& column) {
  std::string out = column.name + " " + column.type;
  if (column.not_null) out += " NN";
  if (column.primary_key != 0) out += " PK" + std::to_string(column.primary_key);
  if (column.default_value) out += " D=" + *column.default_value;
  if (column.hidden == 2) out += " VIRTUAL";
  return out;
}

const std::map<std::string, std::vector<std::string>> kTables = {
    {"project", {"singleton INTEGER PK1", "id TEXT NN"}},
    {"tasks", {"id TEXT PK1", "version INTEGER NN", "steps INTEGER NN", "projection TEXT NN"}},
    {"task_steps",
     {"task_id TEXT NN PK1", "seq INTEGER NN PK2", "format INTEGER NN", "operation TEXT NN", "principal TEXT NN"}},
    {"commands", {"id TEXT PK1", "task_id TEXT NN", "request TEXT NN", "result TEXT NN"}},
    {"audit",
     {"seq INTEGER PK1", "command_id TEXT NN", "task_id TEXT NN", "operation TEXT NN", "subject TEXT NN",
      "version INTEGER NN"}},
    {"inbox",
     {"id TEXT PK1", "task_id TEXT NN", "fact TEXT NN", "principal TEXT NN", "state TEXT NN", "problem TEXT"}},
    {"outbox",
     {"id INTEGER PK1", "command_id TEXT NN", "task_id TEXT NN", "message TEXT NN", "state TEXT NN",
      "attempt INTEGER NN D=0", "retired TEXT", "retired_at INTEGER", "kind TEXT VIRTUAL"}},
    {"delivery_attempts",
     {"message_id INTEGER NN PK1", "number INTEGER NN PK2", "token TEXT NN", "lease_until INTEGER NN",
      "state TEXT NN", "receipt TEXT"}},
    {"session_records", {"id TEXT PK1", "version INTEGER NN", "record TEXT NN", "native_key TEXT"}},
    {"session_commands", {"id TEXT PK1", "session_id TEXT NN", "request TEXT NN", "result TEXT NN"}},
    {"session_run_bindings",
     {"task_id TEXT NN PK1", "run_id TEXT NN PK2", "session_id TEXT NN", "attempt_id TEXT NN",
      "revision INTEGER NN"}},
    {"session_audit",
     {"seq INTEGER PK1", "command_id TEXT NN", "session_id TEXT NN", "operation TEXT NN", "subject TEXT NN",
      "version INTEGER NN"}},
    {"schema_migrations", {"version INTEGER PK1", "from_version INTEGER NN", "backup_path TEXT"}},
    {"feedback_routes",
     {"message_id INTEGER NN PK1", "attempt INTEGER NN PK2", "session_id TEXT NN", "session_attempt TEXT NN",
      "turn_id TEXT NN", "acknowledged INTEGER NN D=0", "rejected TEXT"}},
    {"plans", {"id TEXT PK1", "record TEXT NN"}},
    {"customization_commands", {"id TEXT PK1", "request TEXT NN", "result TEXT NN"}},
    {"task_customizations", {"task_id TEXT PK1", "record TEXT NN"}},
    {"execution_grants", {"task_id TEXT NN PK1", "authorization TEXT NN PK2", "record TEXT NN"}},
    {"run_execution", {"task_id TEXT NN PK1", "run_id TEXT NN PK2", "record TEXT NN"}},
    {"run_turn_admissions",
     {"turn_id TEXT PK1", "task_id TEXT NN", "run_id TEXT NN", "pending_conversation INTEGER NN D=0",
      "conversation_store_id TEXT"}},
    {"run_budget_grants",
     {"seq INTEGER PK1", "task_id TEXT NN", "run_id TEXT NN", "command_id TEXT NN", "record TEXT NN"}},
    {"materials", {"id TEXT PK1", "version INTEGER NN"}},
    {"material_versions",
     {"material_id TEXT NN PK1", "version INTEGER NN PK2", "record TEXT NN", "task_id TEXT", "run_id TEXT"}},
    {"material_commands", {"id TEXT PK1", "request TEXT NN", "result TEXT NN"}},
    {"task_material_inputs",
     {"task_id TEXT NN PK1", "revision INTEGER NN PK2", "version INTEGER NN", "refs TEXT NN"}},
    {"run_material_inputs", {"task_id TEXT NN PK1", "run_id TEXT NN PK2", "record TEXT NN"}},
    {"run_material_input_groups",
     {"task_id TEXT NN PK1", "run_id TEXT NN PK2", "revision INTEGER NN PK3", "record TEXT NN"}},
    {"task_fine_rules", {"task_id TEXT NN PK1", "revision INTEGER NN PK2", "record TEXT NN"}},
    {"fine_rule_grants", {"task_id TEXT NN PK1", "authorization TEXT NN PK2", "record TEXT NN"}},
    {"dispatch_rule_versions", {"rule_id TEXT NN PK1", "version INTEGER NN PK2", "record TEXT NN"}},
    {"task_execution_policies", {"task_id TEXT NN PK1", "version INTEGER NN PK2", "record TEXT NN"}},
    {"execution_policy_commands", {"id TEXT PK1", "request TEXT NN", "result TEXT NN"}},
    {"dispatch_selection_grants", {"task_id TEXT NN PK1", "authorization TEXT NN PK2", "record TEXT NN"}},
    {"run_dispatch_selections", {"task_id TEXT NN PK1", "run_id TEXT NN PK2", "authorization TEXT NN"}},
    {"run_side_effect_checks",
     {"seq INTEGER PK1", "id TEXT NN", "task_id TEXT NN", "run_id TEXT NN", "record TEXT NN"}},
};

const std::vector<db::IndexInfo> kIndexes = {
    {"inbox_state", "inbox", "CREATE INDEX inbox_state ON inbox(state,task_id)"},
    {"material_run_outputs", "material_versions",
     "CREATE INDEX material_run_outputs ON material_versions(task_id,run_id)"},
    {"outbox_queued_kind", "outbox",
     "CREATE INDEX outbox_queued_kind ON outbox(kind,id) WHERE state='queued' AND retired IS NULL"},
    {"outbox_queued_task", "outbox",
     "CREATE INDEX outbox_queued_task ON outbox(kind,task_id,id) WHERE state='queued' AND retired IS NULL"},
    {"outbox_state", "outbox", "CREATE INDEX outbox_state ON outbox(state,id)"},
    {"pending_run_turn_admissions", "run_turn_admissions",
     "CREATE INDEX pending_run_turn_admissions ON run_turn_admissions(turn_id) WHERE pending_conversation=1"},
    {"run_side_effect_history", "run_side_effect_checks",
     "CREATE INDEX run_side_effect_history ON run_side_effect_checks(task_id,run_id,seq)"},
    {"run_turn_counts", "run_turn_admissions",
     "CREATE INDEX run_turn_counts ON run_turn_admissions(task_id,run_id)"},
};

// "table.column -> table(column)" for every declared reference.
const std::vector<std::string> kReferences = {
    "audit.command_id -> commands(id)",
    "audit.task_id -> tasks(id)",
    "commands.task_id -> tasks(id)",
    "delivery_attempts.message_id -> outbox(id)",
    "dispatch_selection_grants.task_id -> tasks(id)",
    "execution_grants.task_id -> tasks(id)",
    "feedback_routes.message_id -> outbox(id)",
    "feedback_routes.session_id -> session_records(id)",
    "fine_rule_grants.task_id -> tasks(id)",
    "inbox.id -> commands(id)",
    "inbox.task_id -> tasks(id)",
    "material_versions.material_id -> materials(id)",
    "outbox.command_id -> commands(id)",
    "outbox.task_id -> tasks(id)",
    "run_budget_grants.task_id -> tasks(id)",
    "run_dispatch_selections.authorization -> dispatch_selection_grants(authorization)",
    "run_dispatch_selections.task_id -> dispatch_selection_grants(task_id)",
    "run_dispatch_selections.task_id -> tasks(id)",
    "run_execution.task_id -> tasks(id)",
    "run_material_input_groups.task_id -> tasks(id)",
    "run_material_inputs.task_id -> tasks(id)",
    "run_side_effect_checks.task_id -> tasks(id)",
    "run_turn_admissions.task_id -> tasks(id)",
    "session_audit.command_id -> session_commands(id)",
    "session_audit.session_id -> session_records(id)",
    "session_commands.session_id -> session_records(id)",
    "session_run_bindings.session_id -> session_records(id)",
    "session_run_bindings.task_id -> tasks(id)",
    "task_customizations.task_id -> tasks(id)",
    "task_execution_policies.task_id -> tasks(id)",
    "task_fine_rules.task_id -> tasks(id)",
    "task_material_inputs.task_id -> tasks(id)",
    "task_steps.task_id -> tasks(id)",
};

class StoreSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.file("lab.sqlite");
    open_store(path_);
    connection_.emplace(raw(path_));
    ASSERT_TRUE(korvelin::support::sqlite::testing::ok(connection_->set_foreign_keys(true)));
  }
  db::Connection& c() { return *connection_; }
  // The primary result code of running `sql`, 0 when it succeeded.
  int code_of(std::string_view sql) {
    auto result = c().execute_script(sql);
    return result ? 0 : result.error().primary_code();
  }

  TempDir dir_;
  std::string path_;
  std::optional<db::Connection> connection_;
};

TEST_F(StoreSchema, HasTheTablesColumnsIndexesAndReferencesOfVersion12) {
  EXPECT_EQ(c().read_u32(db::Pragma::UserVersion).value(), 12u);
  EXPECT_EQ(c().read_u32(db::Pragma::ApplicationId).value(), 0x4B564C42u);

  std::vector<std::string> expected_names;
  for (const auto& [name, columns] : kTables) expected_names.push_back(name);
  EXPECT_EQ(expected_names.size(), 35u);
  EXPECT_EQ(db::table_names(c()).value(), expected_names);
  for (const auto& [name, columns] : kTables) {
    std::vector<std::string> actual;
    const auto listed = db::table_columns(c(), name);
    ASSERT_TRUE(listed.has_value()) << name;
    for (const auto& column : *listed) actual.push_back(describe(column));
    EXPECT_EQ(actual, columns) << name;
  }
  EXPECT_EQ(db::indexes(c()).value(), kIndexes);

  auto references = c().query_all<std::string>(
      "SELECT m.name||'.'||f.\"from\"||' -> '||f.\"table\"||'('||f.\"to\"||')' FROM sqlite_master m "
      "JOIN pragma_foreign_key_list(m.name) f WHERE m.type='table' ORDER BY 1");
  EXPECT_EQ(references.value(), kReferences);
  // No views or triggers, and only SQLite's own sequence table besides ours.
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE type IN ('view','trigger')").value(),
            0);
}

TEST_F(StoreSchema, ConstraintsRefuseWhatTheLayoutForbids) {
  ASSERT_EQ(code_of("INSERT INTO tasks(id,version,steps,projection) VALUES('t1',1,1,'{}');"
                    "INSERT INTO commands(id,task_id,request,result) VALUES('c1','t1','[]','');"),
            0);
  constexpr int kConstraint = 19;
  struct Case {
    const char* what;
    const char* sql;
    int code;
  };
  const Case cases[] = {
      {"step of an unknown task", "INSERT INTO task_steps VALUES('t2',1,1,'{}','{}')", kConstraint},
      {"command of an unknown task", "INSERT INTO commands VALUES('c2','t2','[]','')", kConstraint},
      {"inbox entry of an unknown task", "INSERT INTO inbox VALUES('c1','t2','{}','{}','pending',NULL)", kConstraint},
      {"outbox row of an unknown task", "INSERT INTO outbox(command_id,task_id,message,state) VALUES('c1','t2','{}','queued')",
       kConstraint},
      {"second project row", "INSERT INTO project VALUES(2,'p')", kConstraint},
      {"project row with singleton 2 after deleting", "DELETE FROM project; INSERT INTO project VALUES(2,'p')",
       kConstraint},
      {"unknown retirement", "INSERT INTO outbox(command_id,task_id,message,state,retired) VALUES('c1','t1','{}','queued','gone')",
       kConstraint},
      {"unknown outbox state", "INSERT INTO outbox(command_id,task_id,message,state) VALUES('c1','t1','{}','lost')",
       kConstraint},
      {"unknown inbox state", "INSERT INTO inbox VALUES('c1','t1','{}','{}','waiting',NULL)", kConstraint},
      {"pending admission without conversation",
       "INSERT INTO run_turn_admissions(turn_id,task_id,run_id,pending_conversation) VALUES('u1','t1','r1',1)",
       kConstraint},
      {"pending flag 2",
       "INSERT INTO run_turn_admissions(turn_id,task_id,run_id,pending_conversation,conversation_store_id) "
       "VALUES('u1','t1','r1',2,'c')",
       kConstraint},
      {"run selection without grant", "INSERT INTO run_dispatch_selections VALUES('t1','r1','a1')", kConstraint},
      {"task version 0", "INSERT INTO tasks VALUES('t3',0,1,'{}')", kConstraint},
  };
  for (const Case& test : cases) {
    ASSERT_TRUE(korvelin::support::sqlite::testing::ok(c().execute_script("SAVEPOINT s")));
    EXPECT_EQ(code_of(test.sql), test.code) << test.what;
    ASSERT_TRUE(korvelin::support::sqlite::testing::ok(c().execute_script("ROLLBACK TO s; RELEASE s")));
  }

  // What the layout allows.
  EXPECT_EQ(code_of("INSERT INTO outbox(command_id,task_id,message,state) VALUES('c1','t1','{\"run\":1}','queued');"
                    "INSERT INTO run_turn_admissions(turn_id,task_id,run_id) VALUES('u1','t1','r1');"
                    "INSERT INTO run_turn_admissions(turn_id,task_id,run_id,pending_conversation,"
                    "conversation_store_id) VALUES('u2','t1','r1',0,'c');"
                    "INSERT INTO delivery_attempts VALUES(1,1,'claim-a',10,'anything at all',NULL);"),
            0);
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT pending_conversation FROM run_turn_admissions WHERE turn_id='u1'").value(),
            0);
  EXPECT_EQ(code_of("INSERT INTO delivery_attempts VALUES(1,2,'claim-a',10,'claimed',NULL)"), kConstraint);
  // The message's kind is read from the message itself whenever it is read.
  EXPECT_EQ(c().query_one<std::optional<std::string>>("SELECT kind FROM outbox WHERE id=1").value(), std::nullopt);
  ASSERT_EQ(code_of("UPDATE outbox SET message='{\"kind\":\"Stop\"}' WHERE id=1"), 0);
  EXPECT_EQ(c().query_one<std::optional<std::string>>("SELECT kind FROM outbox WHERE id=1").value(), "Stop");
  EXPECT_EQ(code_of("UPDATE outbox SET retired=NULL WHERE id=1"), 0);
  EXPECT_EQ(code_of("UPDATE outbox SET retired='run_ended',retired_at=5 WHERE id=1"), 0);
  EXPECT_EQ(code_of("INSERT INTO audit(command_id,task_id,operation,subject,version) VALUES('c1','t1','create','u',1)"),
            0);
  EXPECT_EQ(code_of("INSERT INTO audit(command_id,task_id,operation,subject,version) VALUES('c1','t1','create','u',2)"),
            kConstraint);
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
