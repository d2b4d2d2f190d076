#pragma once
// Session records: stored under optimistic versions together with the
// command that produced each, its audit row and, when an attempt bound to a
// run begins, the run's binding to that attempt; every read verifies the
// record against its row, its native key and the run bindings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "korvelin-application/session.hpp"
#include "korvelin-application/session_command.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/principal.hpp"

namespace korvelin::application::sqlite {

// One session command as requested: its change is what it does to the record.
struct SessionCommandRequest {
  std::string command_id;  // unique across all sessions
  std::string session_id;
  std::optional<std::uint64_t> expected_version;
  SessionCommand change;
};

struct SessionAuditEntry {
  std::int64_t seq = 0;
  std::string command_id;
  std::string operation;
  std::int64_t version = 0;
  bool operator==(const SessionAuditEntry&) const = default;
};

// The compact JSON array [runtime, private state dir, native session id];
// none before the native session is known; InvalidInput for a path that is
// not UTF-8.
Result<std::optional<std::string>> native_key(const SessionRecord& record);
// [session id, expected version or null, change, principal]: two requests
// are the same command exactly when these texts are equal.
Result<std::string> session_request_text(const SessionCommandRequest& request, const domain::Principal& principal);

// None without a row; CorruptStore when the record does not fit its row,
// its native key or the run bindings.
Result<std::optional<SessionRecord>> read_session_record(db::Connection& connection, std::string_view project_id,
                                                         std::string_view session_id);
Result<SessionRecord> load_session_record(db::Connection& connection, std::string_view project_id,
                                          std::string_view session_id);
Result<KeysetPage<SessionRecord, std::string>> page_session_records(TaskStore& store,
                                                                    std::optional<std::string_view> after,
                                                                    std::uint16_t limit);

// Stores the record that `request` produced over the row of
// `stored_version` (0: a new row): VersionConflict when the row moved on,
// BindingMismatch when another record holds the native key.
Result<void> write_session_record(WriteTransaction& transaction, const SessionRecord& record,
                                  const SessionCommandRequest& request, const domain::Principal& principal,
                                  std::uint64_t stored_version);
// The record a stored command with this id produced, when its request is
// the same (IdempotencyConflict otherwise); none for a new id.
Result<std::optional<SessionRecord>> find_session_command(db::Connection& connection, std::string_view project_id,
                                                          const SessionCommandRequest& request,
                                                          const domain::Principal& principal);
// The record of a stored CloseAttempt of `attempt_id` without an expected
// version, when that attempt is closed in it.
Result<std::optional<SessionRecord>> find_close_attempt_command(db::Connection& connection,
                                                                std::string_view project_id,
                                                                std::string_view command_id,
                                                                std::string_view session_id,
                                                                std::string_view attempt_id);

Result<std::vector<SessionAuditEntry>> session_audit_entries(db::Connection& connection, std::string_view session_id);
// The session and attempt bound to a task run.
Result<std::optional<std::pair<std::string, std::string>>> run_binding(db::Connection& connection,
                                                                       std::string_view task_id,
                                                                       std::string_view run_id);
Result<bool> session_binding_exists(db::Connection& connection, std::string_view task_id, std::string_view run_id);

}  // namespace korvelin::application::sqlite
