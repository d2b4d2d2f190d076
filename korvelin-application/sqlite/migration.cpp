#include "korvelin-application/sqlite/migration.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>

#include "korvelin-support/sqlite/backup.hpp"

namespace korvelin::application::sqlite::migration {

namespace {

constexpr std::string_view kVersion1 = R"sql(
CREATE TABLE project(singleton INTEGER PRIMARY KEY CHECK(singleton=1),id TEXT NOT NULL);
CREATE TABLE tasks(id TEXT PRIMARY KEY,version INTEGER NOT NULL CHECK(version>0),steps INTEGER NOT NULL CHECK(steps>0),projection TEXT NOT NULL);
CREATE TABLE task_steps(task_id TEXT NOT NULL REFERENCES tasks(id),seq INTEGER NOT NULL CHECK(seq>0),format INTEGER NOT NULL,operation TEXT NOT NULL,principal TEXT NOT NULL,PRIMARY KEY(task_id,seq));
CREATE TABLE commands(id TEXT PRIMARY KEY,task_id TEXT NOT NULL REFERENCES tasks(id),request TEXT NOT NULL,result TEXT NOT NULL);
CREATE TABLE audit(seq INTEGER PRIMARY KEY AUTOINCREMENT,command_id TEXT NOT NULL UNIQUE REFERENCES commands(id),task_id TEXT NOT NULL REFERENCES tasks(id),operation TEXT NOT NULL,subject TEXT NOT NULL,version INTEGER NOT NULL);
CREATE TABLE inbox(id TEXT PRIMARY KEY REFERENCES commands(id),task_id TEXT NOT NULL REFERENCES tasks(id),fact TEXT NOT NULL,principal TEXT NOT NULL,state TEXT NOT NULL CHECK(state IN ('pending','applied')),problem TEXT);
CREATE TABLE outbox(id INTEGER PRIMARY KEY AUTOINCREMENT,command_id TEXT NOT NULL REFERENCES commands(id),task_id TEXT NOT NULL REFERENCES tasks(id),message TEXT NOT NULL,state TEXT NOT NULL CHECK(state IN ('queued','claimed','writing','written','confirmed','reconcile')),attempt INTEGER NOT NULL DEFAULT 0);
CREATE TABLE delivery_attempts(message_id INTEGER NOT NULL REFERENCES outbox(id),number INTEGER NOT NULL CHECK(number>0),token TEXT NOT NULL UNIQUE,lease_until INTEGER NOT NULL,state TEXT NOT NULL,receipt TEXT,PRIMARY KEY(message_id,number));
CREATE INDEX outbox_state ON outbox(state,id);
CREATE INDEX inbox_state ON inbox(state,task_id);
)sql";

constexpr std::string_view kTo2 = R"sql(
CREATE TABLE session_records(id TEXT PRIMARY KEY,version INTEGER NOT NULL CHECK(version>0),record TEXT NOT NULL,native_key TEXT UNIQUE);
CREATE TABLE session_commands(id TEXT PRIMARY KEY,session_id TEXT NOT NULL REFERENCES session_records(id),request TEXT NOT NULL,result TEXT NOT NULL);
CREATE TABLE session_run_bindings(task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,session_id TEXT NOT NULL REFERENCES session_records(id),attempt_id TEXT NOT NULL,revision INTEGER NOT NULL CHECK(revision>0),PRIMARY KEY(task_id,run_id),UNIQUE(session_id,attempt_id));
CREATE TABLE session_audit(seq INTEGER PRIMARY KEY AUTOINCREMENT,command_id TEXT NOT NULL UNIQUE REFERENCES session_commands(id),session_id TEXT NOT NULL REFERENCES session_records(id),operation TEXT NOT NULL,subject TEXT NOT NULL,version INTEGER NOT NULL);
CREATE TABLE schema_migrations(version INTEGER PRIMARY KEY,from_version INTEGER NOT NULL,backup_path TEXT);
)sql";

constexpr std::string_view kTo3 = R"sql(
CREATE TABLE feedback_routes(message_id INTEGER NOT NULL REFERENCES outbox(id),attempt INTEGER NOT NULL,session_id TEXT NOT NULL REFERENCES session_records(id),session_attempt TEXT NOT NULL,turn_id TEXT NOT NULL,acknowledged INTEGER NOT NULL DEFAULT 0,PRIMARY KEY(message_id,attempt));
)sql";

constexpr std::string_view kTo4 = R"sql(
CREATE TABLE plans(id TEXT PRIMARY KEY,record TEXT NOT NULL);
CREATE TABLE customization_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT NOT NULL);
CREATE TABLE task_customizations(task_id TEXT PRIMARY KEY REFERENCES tasks(id),record TEXT NOT NULL);
CREATE TABLE execution_grants(task_id TEXT NOT NULL REFERENCES tasks(id),authorization TEXT NOT NULL,record TEXT NOT NULL,PRIMARY KEY(task_id,authorization));
CREATE TABLE run_execution(task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,record TEXT NOT NULL,PRIMARY KEY(task_id,run_id));
CREATE TABLE run_turn_admissions(turn_id TEXT PRIMARY KEY,task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL);
CREATE INDEX run_turn_counts ON run_turn_admissions(task_id,run_id);
CREATE TABLE run_budget_grants(seq INTEGER PRIMARY KEY AUTOINCREMENT,task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,command_id TEXT NOT NULL UNIQUE,record TEXT NOT NULL);
)sql";

constexpr std::string_view kTo7 = R"sql(
CREATE TABLE materials(id TEXT PRIMARY KEY,version INTEGER NOT NULL CHECK(version>0));
CREATE TABLE material_versions(material_id TEXT NOT NULL REFERENCES materials(id),version INTEGER NOT NULL CHECK(version>0),record TEXT NOT NULL,task_id TEXT,run_id TEXT,PRIMARY KEY(material_id,version));
CREATE INDEX material_run_outputs ON material_versions(task_id,run_id);
CREATE TABLE material_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT NOT NULL);
CREATE TABLE task_material_inputs(task_id TEXT NOT NULL REFERENCES tasks(id),revision INTEGER NOT NULL,version INTEGER NOT NULL,refs TEXT NOT NULL,PRIMARY KEY(task_id,revision));
CREATE TABLE run_material_inputs(task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,record TEXT NOT NULL,PRIMARY KEY(task_id,run_id));
)sql";

constexpr std::string_view kTo8 = R"sql(
CREATE TABLE run_material_input_groups(task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,revision INTEGER NOT NULL CHECK(revision>0),record TEXT NOT NULL,PRIMARY KEY(task_id,run_id,revision));
)sql";

// Each run's inputs of before become the group of its revision; the inputs
// stay an array (json_extract keeps its JSON subtype), the group counts as
// delivered in the turn of its first input, and nothing is adopted yet.
constexpr std::string_view kBackfill8 =
    "INSERT INTO run_material_input_groups(task_id,run_id,revision,record) "
    "SELECT task_id,run_id,json_extract(record,'$.revision'),json_object("
    "'revision',json_extract(record,'$.revision'),"
    "'selection_version',NULL,"
    "'inputs',json_extract(record,'$.inputs'),"
    "'delivered_turn_id',json_extract(record,'$.inputs[0].delivered_turn_id'),"
    "'revision_adopted',json('false')) FROM run_material_inputs";

constexpr std::string_view kTo9 = R"sql(
CREATE TABLE task_fine_rules(task_id TEXT NOT NULL REFERENCES tasks(id),revision INTEGER NOT NULL CHECK(revision>0),record TEXT NOT NULL,PRIMARY KEY(task_id,revision));
CREATE TABLE fine_rule_grants(task_id TEXT NOT NULL REFERENCES tasks(id),authorization TEXT NOT NULL,record TEXT NOT NULL,PRIMARY KEY(task_id,authorization));
)sql";

constexpr std::string_view kTo10 = R"sql(
ALTER TABLE run_turn_admissions ADD COLUMN pending_conversation INTEGER NOT NULL DEFAULT 0 CHECK(pending_conversation IN (0,1));
ALTER TABLE run_turn_admissions ADD COLUMN conversation_store_id TEXT CHECK(pending_conversation=0 OR conversation_store_id IS NOT NULL);
CREATE INDEX pending_run_turn_admissions ON run_turn_admissions(turn_id) WHERE pending_conversation=1;
)sql";

constexpr std::string_view kTo11 = R"sql(
CREATE TABLE dispatch_rule_versions(rule_id TEXT NOT NULL,version INTEGER NOT NULL CHECK(version>0),record TEXT NOT NULL,PRIMARY KEY(rule_id,version));
CREATE TABLE task_execution_policies(task_id TEXT NOT NULL REFERENCES tasks(id),version INTEGER NOT NULL CHECK(version>0),record TEXT NOT NULL,PRIMARY KEY(task_id,version));
CREATE TABLE execution_policy_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT NOT NULL);
CREATE TABLE dispatch_selection_grants(task_id TEXT NOT NULL REFERENCES tasks(id),authorization TEXT NOT NULL,record TEXT NOT NULL,PRIMARY KEY(task_id,authorization));
CREATE TABLE run_dispatch_selections(task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,authorization TEXT NOT NULL,PRIMARY KEY(task_id,run_id),FOREIGN KEY(task_id,authorization) REFERENCES dispatch_selection_grants(task_id,authorization));
CREATE TABLE run_side_effect_checks(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT NOT NULL UNIQUE,task_id TEXT NOT NULL REFERENCES tasks(id),run_id TEXT NOT NULL,record TEXT NOT NULL);
CREATE INDEX run_side_effect_history ON run_side_effect_checks(task_id,run_id,seq);
)sql";

constexpr std::string_view kTo12 = R"sql(
ALTER TABLE outbox ADD COLUMN retired TEXT CHECK(retired IS NULL OR retired IN ('mirrored_to_user','run_ended','run_withdrawn','revision_superseded'));
ALTER TABLE outbox ADD COLUMN retired_at INTEGER;
ALTER TABLE outbox ADD COLUMN kind TEXT GENERATED ALWAYS AS (json_extract(message,'$.kind')) VIRTUAL;
CREATE INDEX outbox_queued_kind ON outbox(kind,id) WHERE state='queued' AND retired IS NULL;
CREATE INDEX outbox_queued_task ON outbox(kind,task_id,id) WHERE state='queued' AND retired IS NULL;
ALTER TABLE feedback_routes ADD COLUMN rejected TEXT;
)sql";

constexpr std::array<std::string_view, kCurrentVersion + 1> kScripts = {
    "", kVersion1, kTo2, kTo3, kTo4, "", "", kTo7, kTo8, kTo9, kTo10, kTo11, kTo12};

// The probes that a file of version v must pass before it migrates: set k
// applies when k <= v.
struct ProbeSet {
  std::uint32_t since;
  std::span<const std::string_view> statements;
};

constexpr std::string_view kProbes1[] = {
    "SELECT id,version,steps,projection FROM tasks LIMIT 0",
    "SELECT id,task_id,request,result FROM commands LIMIT 0",
    "SELECT id,command_id,task_id,message,state,attempt FROM outbox LIMIT 0",
    "SELECT task_id,seq,format,operation,principal FROM task_steps LIMIT 0",
    "SELECT seq,command_id,task_id,operation,subject,version FROM audit LIMIT 0",
    "SELECT id,task_id,fact,principal,state,problem FROM inbox LIMIT 0",
    "SELECT message_id,number,token,lease_until,state,receipt FROM delivery_attempts LIMIT 0",
};
constexpr std::string_view kProbes2[] = {
    "SELECT id,version,record,native_key FROM session_records LIMIT 0",
    "SELECT id,session_id,request,result FROM session_commands LIMIT 0",
    "SELECT task_id,run_id,session_id,attempt_id,revision FROM session_run_bindings LIMIT 0",
    "SELECT seq,command_id,session_id,operation,subject,version FROM session_audit LIMIT 0",
    "SELECT version,from_version,backup_path FROM schema_migrations LIMIT 0",
};
constexpr std::string_view kProbes3[] = {
    "SELECT message_id,attempt,session_id,session_attempt,turn_id,acknowledged FROM feedback_routes LIMIT 0",
};
constexpr std::string_view kProbes4[] = {
    "SELECT id,record FROM plans LIMIT 0",
    "SELECT id,request,result FROM customization_commands LIMIT 0",
    "SELECT task_id,record FROM task_customizations LIMIT 0",
    "SELECT task_id,authorization,record FROM execution_grants LIMIT 0",
    "SELECT task_id,run_id,record FROM run_execution LIMIT 0",
    "SELECT turn_id,task_id,run_id FROM run_turn_admissions LIMIT 0",
    "SELECT seq,task_id,run_id,command_id,record FROM run_budget_grants LIMIT 0",
};
constexpr std::string_view kProbes7[] = {
    "SELECT id,version FROM materials LIMIT 0",
    "SELECT material_id,version,record,task_id,run_id FROM material_versions LIMIT 0",
    "SELECT id,request,result FROM material_commands LIMIT 0",
    "SELECT task_id,revision,version,refs FROM task_material_inputs LIMIT 0",
    "SELECT task_id,run_id,record FROM run_material_inputs LIMIT 0",
};
constexpr std::string_view kProbes8[] = {
    "SELECT task_id,run_id,revision,record FROM run_material_input_groups LIMIT 0",
};
constexpr std::string_view kProbes9[] = {
    "SELECT task_id,revision,record FROM task_fine_rules LIMIT 0",
    "SELECT task_id,authorization,record FROM fine_rule_grants LIMIT 0",
};
constexpr std::string_view kProbes10[] = {
    "SELECT turn_id,task_id,run_id,pending_conversation,conversation_store_id FROM run_turn_admissions LIMIT 0",
};
constexpr ProbeSet kProbeSets[] = {
    {1, kProbes1}, {2, kProbes2}, {3, kProbes3}, {4, kProbes4},
    {7, kProbes7}, {8, kProbes8}, {9, kProbes9}, {10, kProbes10},
};

// Proven after every open, of a new, migrated or current file: what
// versions 8 to 12 added.
constexpr std::string_view kFinalProbes[] = {
    "SELECT task_id,run_id,revision,record FROM run_material_input_groups LIMIT 0",
    "SELECT task_id,revision,record FROM task_fine_rules LIMIT 0",
    "SELECT task_id,authorization,record FROM fine_rule_grants LIMIT 0",
    "SELECT turn_id,task_id,run_id,pending_conversation,conversation_store_id FROM run_turn_admissions LIMIT 0",
    "SELECT rule_id,version,record FROM dispatch_rule_versions LIMIT 0",
    "SELECT task_id,version,record FROM task_execution_policies LIMIT 0",
    "SELECT id,request,result FROM execution_policy_commands LIMIT 0",
    "SELECT task_id,authorization,record FROM dispatch_selection_grants LIMIT 0",
    "SELECT task_id,run_id,authorization FROM run_dispatch_selections LIMIT 0",
    "SELECT seq,id,task_id,run_id,record FROM run_side_effect_checks LIMIT 0",
    "SELECT retired,retired_at,kind FROM outbox LIMIT 0",
    "SELECT rejected FROM feedback_routes LIMIT 0",
};

constexpr std::string_view kInsertMigration =
    "INSERT INTO schema_migrations(version,from_version,backup_path) VALUES(?1,?2,?3)";

Result<void> probe_all(db::Connection& connection, std::span<const std::string_view> statements) {
  for (const std::string_view sql : statements) {
    if (!connection.probe(sql)) return std::unexpected(ApplicationError::CorruptStore);
  }
  return {};
}

Result<void> create_new(db::Connection& connection, std::string_view project_id) {
  for (std::uint32_t version = 1; version <= kCurrentVersion; ++version) {
    if (!kScripts[version].empty()) KV_TRY_VOID(mapped(connection.execute_script(kScripts[version])));
  }
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO project(singleton,id) VALUES(1,?1)", project_id)));
  // A new file records every version it skipped to, newest first, with no
  // backup; the step to 2 counts from 0.
  for (std::uint32_t version = kCurrentVersion; version >= 2; --version) {
    const std::uint32_t from = version == 2 ? 0 : version - 1;
    KV_TRY_VOID(mapped(connection.execute(kInsertMigration, version, from, std::nullopt)));
  }
  KV_TRY_VOID(mapped(connection.set_application_id(kApplicationId)));
  return mapped(connection.set_user_version(kCurrentVersion));
}

Result<void> migrate(db::Connection& connection, std::uint32_t start, const std::string& backup_path) {
  for (std::uint32_t version = start + 1; version <= kCurrentVersion; ++version) {
    if (!kScripts[version].empty()) KV_TRY_VOID(mapped(connection.execute_script(kScripts[version])));
    if (version == 8) KV_TRY_VOID(mapped(connection.execute(kBackfill8)));
    // Every row of one run names the version the run began at, except the
    // step to 2, which always comes from 1.
    const std::uint32_t from = version == 2 ? 1 : start;
    KV_TRY_VOID(mapped(connection.execute(kInsertMigration, version, from, backup_path)));
  }
  return mapped(connection.set_user_version(kCurrentVersion));
}

}  // namespace

std::string_view step_script(std::uint32_t version) {
  return version < kScripts.size() ? kScripts[version] : std::string_view();
}

Result<void> check_project(db::Connection& connection, std::string_view project_id) {
  auto stored = connection.query_one<std::string>("SELECT id FROM project WHERE singleton=1");
  if (!stored) return std::unexpected(ApplicationError::CorruptStore);
  if (*stored != project_id) return std::unexpected(ApplicationError::ProjectMismatch);
  return {};
}

Result<void> open_and_migrate(db::Connection& connection, std::string_view project_id,
                              std::string_view database_path) {
  // Dropped on any failure below, the guard rolls everything back.
  KV_TRY(db::Transaction transaction, mapped(connection.begin_immediate()));
  KV_TRY(const std::int64_t version, mapped(connection.read_i64(db::Pragma::UserVersion)));
  KV_TRY(const std::int64_t kind, mapped(connection.read_i64(db::Pragma::ApplicationId)));

  if (version == 0 && kind == 0) {
    KV_TRY(const std::int64_t objects,
           mapped(connection.query_one<std::int64_t>(
               "SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite\\_%' ESCAPE '\\'")));
    // An unmarked file that holds tables belongs to someone else. Only
    // SQLite's own objects ("sqlite_" and then anything) are left out of the
    // count; '_' alone would match any character and let a file whose tables
    // are named "sqliteX…" pass as empty.
    if (objects != 0) return std::unexpected(ApplicationError::UnsupportedSchema);
    KV_TRY_VOID(create_new(connection, project_id));
  } else {
    if (kind != kApplicationId || version < 1 || version > kCurrentVersion) {
      return std::unexpected(ApplicationError::UnsupportedSchema);
    }
    KV_TRY_VOID(check_project(connection, project_id));
    if (version < kCurrentVersion) {
      const auto start = static_cast<std::uint32_t>(version);
      for (const ProbeSet& set : kProbeSets) {
        if (set.since <= start) KV_TRY_VOID(probe_all(connection, set.statements));
      }
      // Taken while this connection holds the write lock but has written
      // nothing, so the copy is the file as it was before any step.
      auto backup = db::backup_before_migration(database_path, start,
                                                db::BackupOptions{.source_busy_timeout = kBackupBusyTimeout});
      if (!backup) return std::unexpected(ApplicationError::BackupFailed);
      KV_TRY_VOID(migrate(connection, start, *backup));
    }
  }
  KV_TRY_VOID(probe_all(connection, kFinalProbes));
  KV_TRY_VOID(check_project(connection, project_id));
  return mapped(transaction.commit());
}

}  // namespace korvelin::application::sqlite::migration
