#pragma once
// Inspection of a private copy of a lab.sqlite of any schema version from 1
// to 12, as it is (never migrated): its tasks rebuilt, its open sessions,
// whether any delivery, fact or turn admission is still pending, and its
// queued messages. Pure reads on the caller's connection inside the caller's
// read transaction; nothing is written and no setting is changed.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/session.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/task.hpp"

namespace korvelin::application::sqlite::read_only {

struct OpenSessionEntry {
  std::string session_id;
  std::string attempt_id;  // the session's current (last) attempt
  SessionState state = SessionState::Planned;  // never Closed
  bool operator==(const OpenSessionEntry&) const = default;
};

struct TaskStoreView {
  std::vector<domain::task::Task> tasks;  // by id
  std::vector<OpenSessionEntry> open_sessions;  // by session id
  std::vector<OutboxEntry> queued_messages;  // by message id
  bool pending_work = false;
};

// UnsupportedSchema for another kind of file or a version outside 1 to 12,
// ProjectMismatch for another project; a task, session or message that does
// not read fails the whole inspection with its own kind.
Result<TaskStoreView> inspect(db::Connection& connection, std::string_view project_id);
// One message of the copy, checked against the project of the file and of
// the message itself.
Result<OutboxEntry> read_outbox_message(db::Connection& connection, std::string_view project_id, std::int64_t id);

}  // namespace korvelin::application::sqlite::read_only
