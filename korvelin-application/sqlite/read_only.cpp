#include "korvelin-application/sqlite/read_only.hpp"

#include "korvelin-application/sqlite/migration.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"

namespace korvelin::application::sqlite::read_only {

namespace {

// What a version knows: session records from 2, pending turn admissions
// from 10, retired messages from 12.
constexpr std::int64_t kSessionsSince = 2;
constexpr std::int64_t kPendingAdmissionsSince = 10;
constexpr std::int64_t kRetirementSince = 12;

Result<void> check_stored_project(db::Connection& connection, std::string_view project_id) {
  KV_TRY(const std::string stored, mapped(connection.query_one<std::string>("SELECT id FROM project WHERE singleton=1")));
  if (stored != project_id) return std::unexpected(ApplicationError::ProjectMismatch);
  return {};
}

}  // namespace

Result<OutboxEntry> read_outbox_message(db::Connection& connection, std::string_view project_id, std::int64_t id) {
  KV_TRY_VOID(check_stored_project(connection, project_id));
  KV_TRY(OutboxEntry entry, sqlite::read_outbox_message(connection, id));
  if (entry.message.project != project_id) return std::unexpected(ApplicationError::ProjectMismatch);
  return entry;
}

Result<TaskStoreView> inspect(db::Connection& connection, std::string_view project_id) {
  KV_TRY(const std::int64_t version, mapped(connection.read_i64(db::Pragma::UserVersion)));
  KV_TRY(const std::int64_t kind, mapped(connection.read_i64(db::Pragma::ApplicationId)));
  if (kind != migration::kApplicationId || version < 1 || version > migration::kCurrentVersion) {
    return std::unexpected(ApplicationError::UnsupportedSchema);
  }
  KV_TRY_VOID(check_stored_project(connection, project_id));

  TaskStoreView view;
  KV_TRY(const std::vector<std::string> task_ids,
         mapped(connection.query_all<std::string>("SELECT id FROM tasks ORDER BY id")));
  for (const std::string& id : task_ids) {
    KV_TRY(LoadedTask loaded, replay_task(connection, project_id, id));
    view.tasks.push_back(std::move(loaded.task));
  }

  if (version >= kSessionsSince) {
    KV_TRY(const std::vector<std::string> session_ids,
           mapped(connection.query_all<std::string>("SELECT id FROM session_records ORDER BY id")));
    for (const std::string& id : session_ids) {
      KV_TRY(std::optional<SessionRecord> record, read_session_record(connection, project_id, id));
      if (!record) return std::unexpected(ApplicationError::CorruptStore);
      // A record that passed its checks always holds its creation attempt.
      const SessionAttempt& current = record->attempts.back();
      if (current.state != SessionState::Closed) {
        view.open_sessions.push_back(OpenSessionEntry{record->session_id, current.id, current.state});
      }
    }
  }

  const bool retirement = version >= kRetirementSince;
  KV_TRY(view.pending_work,
         mapped(connection.query_one<bool>(
             retirement ? "SELECT EXISTS(SELECT 1 FROM outbox WHERE retired IS NULL AND state IN "
                          "('claimed','writing','written','reconcile')) OR EXISTS(SELECT 1 FROM inbox WHERE "
                          "state='pending')"
                        : "SELECT EXISTS(SELECT 1 FROM outbox WHERE state IN ('claimed','writing','written','reconcile')) "
                          "OR EXISTS(SELECT 1 FROM inbox WHERE state='pending')")));
  if (version >= kPendingAdmissionsSince) {
    KV_TRY(const bool admissions, mapped(connection.query_one<bool>(
                                      "SELECT EXISTS(SELECT 1 FROM run_turn_admissions WHERE pending_conversation=1)")));
    view.pending_work = view.pending_work || admissions;
  }

  KV_TRY(const std::vector<std::int64_t> queued,
         mapped(connection.query_all<std::int64_t>(
             retirement ? "SELECT id FROM outbox WHERE state='queued' AND retired IS NULL ORDER BY id"
                        : "SELECT id FROM outbox WHERE state='queued' ORDER BY id")));
  for (const std::int64_t id : queued) {
    KV_TRY(OutboxEntry entry, read_outbox_message(connection, project_id, id));
    view.queued_messages.push_back(std::move(entry));
  }
  return view;
}

}  // namespace korvelin::application::sqlite::read_only
