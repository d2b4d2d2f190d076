#include "korvelin-collaboration/store/schema.hpp"

#include <array>

namespace korvelin::collab::store::schema {

namespace {

using Batches = std::span<const std::string_view>;

constexpr std::string_view kVersion1 =
    "CREATE TABLE lab_state(singleton INTEGER PRIMARY KEY CHECK(singleton=1),project TEXT NOT NULL,"
    "state TEXT NOT NULL);"
    "CREATE TABLE lab_commands(id TEXT PRIMARY KEY,request TEXT NOT NULL);"
    "CREATE TABLE messages(seq INTEGER PRIMARY KEY AUTOINCREMENT,id TEXT UNIQUE NOT NULL,task TEXT,"
    "recipient TEXT,delivery TEXT NOT NULL,record TEXT NOT NULL);"
    "CREATE INDEX message_task ON messages(task,seq);"
    "CREATE INDEX message_delivery ON messages(recipient,delivery,seq);"
    "CREATE TABLE turns(id TEXT PRIMARY KEY,session TEXT NOT NULL,active INTEGER NOT NULL,record TEXT NOT NULL);"
    "CREATE INDEX active_turns ON turns(session,active);"
    "CREATE TABLE tool_calls(id TEXT PRIMARY KEY,request TEXT NOT NULL,result TEXT);"
    "PRAGMA user_version=1;";

constexpr std::string_view kVersion2 =
    "CREATE TABLE conversation_migrations(version INTEGER PRIMARY KEY,backup_path TEXT); PRAGMA user_version=2;";
constexpr std::string_view kVersion3 = "PRAGMA user_version=3;";

// A turn's order is the highest sequence number among the messages its
// record lists; its revision follows every message revision, in row order.
constexpr std::string_view kFeedScript =
    "ALTER TABLE messages ADD COLUMN rev INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE messages ADD COLUMN observed_ms INTEGER;"
    "UPDATE messages SET rev=seq;"
    "CREATE INDEX message_rev ON messages(rev);"
    "ALTER TABLE turns ADD COLUMN rev INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE turns ADD COLUMN ord INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE turns ADD COLUMN role TEXT;"
    "ALTER TABLE turns ADD COLUMN task TEXT;"
    "ALTER TABLE turns ADD COLUMN run TEXT;"
    "ALTER TABLE turns ADD COLUMN started_ms INTEGER;"
    "ALTER TABLE turns ADD COLUMN ended_ms INTEGER;"
    "UPDATE turns SET role=json_extract(record,'$.role'),task=json_extract(record,'$.task_id'),"
    "run=json_extract(record,'$.run_id'),"
    "ord=coalesce((SELECT max(m.seq) FROM messages m,json_each(turns.record,'$.messages') j WHERE m.id=j.value),0),"
    "rev=(SELECT coalesce(max(seq),0) FROM messages)+rowid;"
    "CREATE INDEX turn_rev ON turns(rev);"
    "CREATE INDEX turn_order ON turns(ord);"
    "CREATE INDEX turn_run ON turns(task,run,ord);"
    "CREATE TABLE feed_counters(name TEXT PRIMARY KEY,value INTEGER NOT NULL);"
    "INSERT INTO feed_counters(name,value) VALUES('rev',max(coalesce((SELECT max(rev) FROM messages),0),"
    "coalesce((SELECT max(rev) FROM turns),0)));"
    "INSERT INTO feed_counters(name,value) VALUES('order',max("
    "coalesce((SELECT seq FROM sqlite_sequence WHERE name='messages'),0),"
    "coalesce((SELECT max(seq) FROM messages),0),coalesce((SELECT max(ord) FROM turns),0)));"
    "CREATE TABLE activities(id TEXT PRIMARY KEY,rev INTEGER NOT NULL,ord INTEGER NOT NULL,turn TEXT NOT NULL,"
    "task TEXT,run TEXT,role TEXT NOT NULL,status TEXT NOT NULL,record TEXT NOT NULL);"
    "CREATE INDEX activity_rev ON activities(rev);"
    "CREATE INDEX activity_order ON activities(ord);"
    "CREATE INDEX activity_turn ON activities(turn,status);"
    "CREATE INDEX activity_run ON activities(task,run,ord);"
    "CREATE TABLE activity_details(activity TEXT NOT NULL REFERENCES activities(id),id TEXT NOT NULL,"
    "turn TEXT NOT NULL,kind TEXT NOT NULL,file_path TEXT,truncated INTEGER NOT NULL,bytes INTEGER NOT NULL,"
    "text TEXT NOT NULL,PRIMARY KEY(activity,id));"
    "CREATE INDEX detail_turn ON activity_details(turn);";
constexpr std::string_view kVersion4 = "PRAGMA user_version=4;";
constexpr std::string_view kVersion5 = "PRAGMA user_version=5;";

constexpr std::string_view kVersion6 =
    "CREATE TABLE turn_usage(turn TEXT PRIMARY KEY REFERENCES turns(id),record TEXT NOT NULL);"
    "ALTER TABLE activities ADD COLUMN approval_id TEXT;"
    "UPDATE activities SET approval_id=json_extract(record,'$.approval_id');"
    "CREATE INDEX activity_approval ON activities(approval_id);"
    "PRAGMA user_version=6;";

constexpr std::string_view kAttemptObservations =
    "CREATE TABLE attempt_observations(seq INTEGER PRIMARY KEY AUTOINCREMENT,attempt TEXT UNIQUE NOT NULL,"
    "session TEXT NOT NULL,record TEXT NOT NULL);"
    "CREATE INDEX attempt_observation_session ON attempt_observations(session,seq);";
constexpr std::string_view kVersion7 = "PRAGMA user_version=7;";

constexpr std::string_view kTurnErrors =
    "CREATE TABLE turn_errors(turn TEXT PRIMARY KEY REFERENCES turns(id),record TEXT NOT NULL);";
constexpr std::string_view kVersion8 = "PRAGMA user_version=8;";
constexpr std::string_view kVersion9 = "PRAGMA user_version=9;";

constexpr std::string_view kVersion10 =
    "CREATE TABLE conversation_identity(singleton INTEGER PRIMARY KEY CHECK(singleton=1),id TEXT NOT NULL);"
    "PRAGMA user_version=10;";

constexpr std::string_view kVersion11 =
    "CREATE TABLE material_evidence(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "call_id TEXT UNIQUE NOT NULL REFERENCES tool_calls(id),task TEXT,run TEXT,attempt TEXT NOT NULL,"
    "record TEXT NOT NULL);"
    "CREATE INDEX material_evidence_attempt ON material_evidence(attempt,seq);"
    "CREATE INDEX material_evidence_run ON material_evidence(task,run,seq);"
    "PRAGMA user_version=11;";

constexpr std::string_view kVersion12 =
    "CREATE TABLE message_references(message_id TEXT PRIMARY KEY REFERENCES messages(id),record TEXT NOT NULL);"
    "PRAGMA user_version=12;";

constexpr std::string_view kVersion13 =
    "CREATE TABLE run_usage_prices(task TEXT NOT NULL,run TEXT NOT NULL,record TEXT NOT NULL,"
    "PRIMARY KEY(task,run));"
    "CREATE TABLE cost_reservations(turn TEXT PRIMARY KEY REFERENCES turns(id),"
    "state TEXT NOT NULL CHECK(state IN ('held','settled','released')),record TEXT NOT NULL);"
    "CREATE INDEX held_cost_reservations ON cost_reservations(turn) WHERE state='held';"
    "PRAGMA user_version=13;";

constexpr std::string_view kVersion14 =
    "CREATE TABLE member_assignment_sources(kind TEXT NOT NULL,id TEXT NOT NULL,record TEXT NOT NULL,"
    "PRIMARY KEY(kind,id));"
    "CREATE TABLE member_assignment_decisions(id TEXT PRIMARY KEY,request TEXT NOT NULL);"
    "CREATE TABLE member_assignment_questions(source_message TEXT PRIMARY KEY,question_id TEXT NOT NULL);"
    "PRAGMA user_version=14;";

constexpr std::string_view kVersion15 =
    "CREATE TABLE execution_control_records(kind TEXT NOT NULL,id TEXT NOT NULL,record TEXT NOT NULL,"
    "PRIMARY KEY(kind,id));"
    "PRAGMA user_version=15;";

constexpr std::array<std::string_view, 1> kStep1{kVersion1};
constexpr std::array<std::string_view, 1> kStep2{kVersion2};
constexpr std::array<std::string_view, 1> kStep3{kVersion3};
constexpr std::array<std::string_view, 2> kStep4{kFeedScript, kVersion4};
constexpr std::array<std::string_view, 1> kStep5{kVersion5};
constexpr std::array<std::string_view, 1> kStep6{kVersion6};
constexpr std::array<std::string_view, 2> kStep7{kAttemptObservations, kVersion7};
constexpr std::array<std::string_view, 2> kStep8{kTurnErrors, kVersion8};
constexpr std::array<std::string_view, 1> kStep9{kVersion9};
constexpr std::array<std::string_view, 1> kStep10{kVersion10};
constexpr std::array<std::string_view, 1> kStep11{kVersion11};
constexpr std::array<std::string_view, 1> kStep12{kVersion12};
constexpr std::array<std::string_view, 1> kStep13{kVersion13};
constexpr std::array<std::string_view, 1> kStep14{kVersion14};
constexpr std::array<std::string_view, 1> kStep15{kVersion15};

constexpr std::array<Batches, kCurrentVersion + 1> kSteps{
    Batches{}, kStep1, kStep2, kStep3, kStep4, kStep5, kStep6, kStep7, kStep8,
    kStep9, kStep10, kStep11, kStep12, kStep13, kStep14, kStep15};

constexpr std::array<std::string_view, 4> kChecks1{
    "SELECT id,request FROM lab_commands LIMIT 0",
    "SELECT seq,id,task,recipient,delivery,record FROM messages LIMIT 0",
    "SELECT id,session,active,record FROM turns LIMIT 0",
    "SELECT id,request,result FROM tool_calls LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks2{"SELECT version,backup_path FROM conversation_migrations LIMIT 0"};
constexpr std::array<std::string_view, 5> kChecks4{
    "SELECT rev,observed_ms FROM messages LIMIT 0",
    "SELECT rev,ord,role,task,run,started_ms,ended_ms FROM turns LIMIT 0",
    "SELECT name,value FROM feed_counters LIMIT 0",
    "SELECT id,rev,ord,turn,task,run,role,status,record FROM activities LIMIT 0",
    "SELECT activity,id,turn,kind,file_path,truncated,bytes,text FROM activity_details LIMIT 0"};
constexpr std::array<std::string_view, 2> kChecks6{
    "SELECT turn,record FROM turn_usage LIMIT 0",
    "SELECT approval_id FROM activities INDEXED BY activity_approval LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks7{
    "SELECT seq,attempt,session,record FROM attempt_observations INDEXED BY attempt_observation_session LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks8{"SELECT turn,record FROM turn_errors LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks11{
    "SELECT seq,call_id,task,run,attempt,record FROM material_evidence LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks12{"SELECT message_id,record FROM message_references LIMIT 0"};
constexpr std::array<std::string_view, 2> kChecks13{
    "SELECT task,run,record FROM run_usage_prices LIMIT 0",
    "SELECT turn,state,record FROM cost_reservations LIMIT 0"};
constexpr std::array<std::string_view, 3> kChecks14{
    "SELECT kind,id,record FROM member_assignment_sources LIMIT 0",
    "SELECT id,request FROM member_assignment_decisions LIMIT 0",
    "SELECT source_message,question_id FROM member_assignment_questions LIMIT 0"};
constexpr std::array<std::string_view, 1> kChecks15{"SELECT kind,id,record FROM execution_control_records LIMIT 0"};

// Version 10's check reads the identity row; the opening does that itself.
constexpr std::array<Batches, kCurrentVersion + 1> kChecks{
    Batches{}, kChecks1, kChecks2, Batches{}, kChecks4, Batches{}, kChecks6, kChecks7, kChecks8,
    Batches{}, Batches{}, kChecks11, kChecks12, kChecks13, kChecks14, kChecks15};

constexpr std::array<std::string_view, 7> kReadObservations{
    "CREATE TEMP TABLE read_observations(state_generation INTEGER NOT NULL,last_activity INTEGER);"
    "INSERT INTO read_observations VALUES(0,NULL);"
    "CREATE TEMP TRIGGER observe_lab_state AFTER UPDATE ON main.lab_state BEGIN\n"
    "UPDATE read_observations SET state_generation=state_generation+1;\nEND;",
#define KV_MESSAGES_E "coalesce(NEW.observed_ms,-1)"
#define KV_TURNS_E                                                                                             \
  "max(coalesce(NEW.started_ms,-1),coalesce(NEW.ended_ms,-1),coalesce(CASE WHEN json_valid(NEW.record) THEN " \
  "json_extract(NEW.record,'$.last_activity_at_ms') END,-1))"
#define KV_ACTIVITIES_E                                                                                        \
  "max(coalesce(CASE WHEN json_valid(NEW.record) THEN json_extract(NEW.record,'$.started_at_ms') END,-1),"     \
  "coalesce(CASE WHEN json_valid(NEW.record) THEN json_extract(NEW.record,'$.ended_at_ms') END,-1))"
#define KV_OBSERVE(table, event, expression)                                                  \
  "CREATE TEMP TRIGGER observe_" table "_" event " AFTER " event " ON main." table " BEGIN\n" \
  "UPDATE read_observations SET last_activity=nullif(max(coalesce(last_activity,-1)," expression "),-1);\nEND;"
    KV_OBSERVE("messages", "INSERT", KV_MESSAGES_E),
    KV_OBSERVE("messages", "UPDATE", KV_MESSAGES_E),
    KV_OBSERVE("turns", "INSERT", KV_TURNS_E),
    KV_OBSERVE("turns", "UPDATE", KV_TURNS_E),
    KV_OBSERVE("activities", "INSERT", KV_ACTIVITIES_E),
    KV_OBSERVE("activities", "UPDATE", KV_ACTIVITIES_E),
#undef KV_OBSERVE
#undef KV_ACTIVITIES_E
#undef KV_TURNS_E
#undef KV_MESSAGES_E
};

}  // namespace

std::span<const std::string_view> step_batches(std::uint32_t version) {
  return version <= kCurrentVersion ? kSteps[version] : Batches{};
}

std::span<const std::string_view> shape_checks(std::uint32_t version) {
  return version <= kCurrentVersion ? kChecks[version] : Batches{};
}

std::span<const std::string_view> read_observation_batches() { return kReadObservations; }

}  // namespace korvelin::collab::store::schema
