#include "korvelin-application/sqlite/sessions.hpp"

#include <nlohmann/json.hpp>

#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::application::sqlite {

namespace {

std::unexpected<ApplicationError> corrupt() { return std::unexpected(ApplicationError(ApplicationError::CorruptStore)); }

// A stored record (or command result) read back and held against the
// session it must belong to and its own or its row's version.
Result<SessionRecord> decode_stored(std::string_view text, std::string_view project_id, std::string_view session_id,
                                    std::optional<std::uint64_t> row_version) {
  auto record = json::from_text<SessionRecord>(text);
  if (!record) return corrupt();
  KV_TRY_VOID(session::decode_record(*record, project_id, session_id, row_version.value_or(record->version)));
  return std::move(*record);
}

// Every attempt past Planned that serves a run must lead back to the run's
// binding row: the session, the first such attempt and the same revision.
Result<void> check_bindings(db::Connection& connection, const SessionRecord& record) {
  for (const SessionAttempt& attempt : record.attempts) {
    if (!attempt.run_binding || attempt.state == SessionState::Planned) continue;
    const SessionRunBinding& binding = *attempt.run_binding;
    const SessionAttempt* first = nullptr;
    for (const SessionAttempt& other : record.attempts) {
      if (other.state != SessionState::Planned && other.run_binding && other.run_binding->task == binding.task &&
          other.run_binding->run == binding.run) {
        first = &other;
        break;
      }
    }
    KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string, std::int64_t>(
                         "SELECT session_id,attempt_id,revision FROM session_run_bindings WHERE task_id=?1 AND "
                         "run_id=?2",
                         binding.task, binding.run)));
    if (first->run_binding->revision != binding.revision || !row) return corrupt();
    const auto& [session_id, attempt_id, revision] = *row;
    if (session_id != record.session_id || attempt_id != first->id || revision != binding.revision) return corrupt();
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> native_key(const SessionRecord& record) {
  if (!record.native_session_id) return std::optional<std::string>{};
  if (!support::utf8::valid(record.intent.private_state_dir)) return std::unexpected(ApplicationError::InvalidInput);
  std::string key = "[";
  json::write_string(key, record.intent.runtime);
  key += ',';
  json::write_string(key, record.intent.private_state_dir);
  key += ',';
  json::write_string(key, *record.native_session_id);
  key += ']';
  return std::optional<std::string>{std::move(key)};
}

Result<std::string> session_request_text(const SessionCommandRequest& request, const domain::Principal& principal) {
  KV_TRY(const std::string change, request.change.write_json());
  return stored_request_text(request.session_id, request.expected_version, change, principal.write_json());
}

Result<std::optional<SessionRecord>> read_session_record(db::Connection& connection, std::string_view project_id,
                                                         std::string_view session_id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::uint64_t, std::string, std::optional<std::string>>(
                       "SELECT version,record,native_key FROM session_records WHERE id=?1", session_id)));
  if (!row) return std::optional<SessionRecord>{};
  const auto& [version, text, stored_key] = *row;
  KV_TRY(SessionRecord record, decode_stored(text, project_id, session_id, version));
  KV_TRY(const std::optional<std::string> key, native_key(record));
  if (key != stored_key) return corrupt();
  KV_TRY_VOID(check_bindings(connection, record));
  return std::optional<SessionRecord>{std::move(record)};
}

Result<SessionRecord> load_session_record(db::Connection& connection, std::string_view project_id,
                                          std::string_view session_id) {
  KV_TRY(std::optional<SessionRecord> record, read_session_record(connection, project_id, session_id));
  if (!record) return std::unexpected(ApplicationError::NotFound);
  return std::move(*record);
}

Result<KeysetPage<SessionRecord, std::string>> page_session_records(TaskStore& store,
                                                                    std::optional<std::string_view> after,
                                                                    std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<SessionRecord, std::string>> {
    KV_TRY(const std::vector<std::string> ids,
           mapped(connection.query_all<std::string>("SELECT id FROM session_records WHERE id>?1 ORDER BY id LIMIT ?2",
                                                    after.value_or(std::string_view("")),
                                                    static_cast<std::uint32_t>(limit) + 1)));
    return load_page(ids, limit, [&](const std::string& id) -> Result<SessionRecord> {
      KV_TRY(std::optional<SessionRecord> record, read_session_record(connection, store.project_id, id));
      if (!record) return corrupt();  // listed a moment ago in the same snapshot
      return std::move(*record);
    });
  });
}

Result<void> write_session_record(WriteTransaction& transaction, const SessionRecord& record,
                                  const SessionCommandRequest& request, const domain::Principal& principal,
                                  std::uint64_t stored_version) {
  db::Connection& connection = transaction.connection();
  if (!session::decode_record(record, transaction.project_id(), request.session_id, record.version)) return corrupt();
  KV_TRY(const std::optional<std::string> key, native_key(record));
  KV_TRY(const std::string record_text, record.write_json());
  KV_TRY(const std::string request_text, session_request_text(request, principal));
  if (key) {
    KV_TRY(auto holder, mapped(connection.query_optional<std::string>(
                            "SELECT id FROM session_records WHERE native_key=?1", *key)));
    if (holder && *holder != record.session_id) return std::unexpected(ApplicationError::BindingMismatch);
  }
  if (stored_version > 0) {
    KV_TRY(const std::uint64_t changed,
           mapped(connection.execute(
               "UPDATE session_records SET version=?1,record=?2,native_key=?3 WHERE id=?4 AND version=?5",
               record.version, record_text, key, record.session_id, stored_version)));
    if (changed != 1) return std::unexpected(ApplicationError::VersionConflict);
  } else {
    KV_TRY_VOID(mapped(connection.execute(
        "INSERT INTO session_records(id,version,record,native_key) VALUES(?1,?2,?3,?4)", record.session_id,
        record.version, record_text, key)));
  }
  const bool begins = std::holds_alternative<session_command::BeginCreation>(request.change) ||
                      std::holds_alternative<session_command::BeginResume>(request.change);
  if (begins && !record.attempts.empty() && record.attempts.back().run_binding) {
    const SessionAttempt& last = record.attempts.back();
    const SessionRunBinding& binding = *last.run_binding;
    KV_TRY(const bool bound, session_binding_exists(connection, binding.task, binding.run));
    // An existing binding stays as it is: whether the run may be bound again
    // was decided before the change was applied.
    if (!bound) {
      KV_TRY_VOID(mapped(connection.execute(
          "INSERT INTO session_run_bindings(task_id,run_id,session_id,attempt_id,revision) VALUES(?1,?2,?3,?4,?5)",
          binding.task, binding.run, record.session_id, last.id, binding.revision)));
    }
  }
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO session_commands(id,session_id,request,result) VALUES(?1,?2,?3,?4)", request.command_id,
      request.session_id, request_text, record_text)));
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO session_audit(command_id,session_id,operation,subject,version) VALUES(?1,?2,?3,?4,?5)",
      request.command_id, request.session_id, session::audit_operation(request.change), principal.subject,
      record.version)));
  return {};
}

Result<std::optional<SessionRecord>> find_session_command(db::Connection& connection, std::string_view project_id,
                                                          const SessionCommandRequest& request,
                                                          const domain::Principal& principal) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string>(
                       "SELECT request,result FROM session_commands WHERE id=?1", request.command_id)));
  if (!row) return std::optional<SessionRecord>{};
  KV_TRY(const std::string request_text, session_request_text(request, principal));
  if (std::get<0>(*row) != request_text) return std::unexpected(ApplicationError::IdempotencyConflict);
  KV_TRY(SessionRecord record, decode_stored(std::get<1>(*row), project_id, request.session_id, std::nullopt));
  return std::optional<SessionRecord>{std::move(record)};
}

Result<std::optional<SessionRecord>> find_close_attempt_command(db::Connection& connection,
                                                                std::string_view project_id,
                                                                std::string_view command_id,
                                                                std::string_view session_id,
                                                                std::string_view attempt_id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string>(
                       "SELECT request,result FROM session_commands WHERE id=?1 AND session_id=?2", command_id,
                       session_id)));
  if (!row) return std::optional<SessionRecord>{};
  const auto request = json::parse_value(std::get<0>(*row));
  if (!request) return corrupt();
  const json::Value& value = *request;
  const auto member = [](const json::Value& object, const char* name) -> const json::Value* {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  };
  const json::Value* close = value.is_array() && value.size() == 4 ? member(value[2], "CloseAttempt") : nullptr;
  const json::Value* attempt = close != nullptr ? member(*close, "attempt") : nullptr;
  const bool matches = close != nullptr && value[0].is_string() && value[0].get<std::string>() == session_id &&
                       value[1].is_null() && attempt != nullptr && attempt->is_string() &&
                       attempt->get<std::string>() == attempt_id;
  if (!matches) return std::optional<SessionRecord>{};
  auto record = json::from_text<SessionRecord>(std::get<1>(*row));
  if (!record) return corrupt();
  KV_TRY_VOID(session::decode_record(*record, project_id, session_id, record->version));
  for (const SessionAttempt& each : record->attempts) {
    if (each.id == attempt_id && each.state == SessionState::Closed) return std::optional<SessionRecord>{*record};
  }
  return std::optional<SessionRecord>{};
}

Result<std::vector<SessionAuditEntry>> session_audit_entries(db::Connection& connection, std::string_view session_id) {
  KV_TRY(auto rows, mapped(connection.query_all<std::int64_t, std::string, std::string, std::int64_t>(
                        "SELECT seq,command_id,operation,version FROM session_audit WHERE session_id=?1 ORDER BY seq",
                        session_id)));
  std::vector<SessionAuditEntry> entries;
  entries.reserve(rows.size());
  for (auto& [seq, command_id, operation, version] : rows) {
    entries.push_back(SessionAuditEntry{seq, std::move(command_id), std::move(operation), version});
  }
  return entries;
}

Result<std::optional<std::pair<std::string, std::string>>> run_binding(db::Connection& connection,
                                                                       std::string_view task_id,
                                                                       std::string_view run_id) {
  KV_TRY(auto row, mapped(connection.query_optional<std::string, std::string>(
                       "SELECT session_id,attempt_id FROM session_run_bindings WHERE task_id=?1 AND run_id=?2",
                       task_id, run_id)));
  if (!row) return std::optional<std::pair<std::string, std::string>>{};
  return std::optional{std::pair{std::move(std::get<0>(*row)), std::move(std::get<1>(*row))}};
}

Result<bool> session_binding_exists(db::Connection& connection, std::string_view task_id, std::string_view run_id) {
  return mapped(connection.query_one<bool>(
      "SELECT EXISTS(SELECT 1 FROM session_run_bindings WHERE task_id=?1 AND run_id=?2)", task_id, run_id));
}

}  // namespace korvelin::application::sqlite
