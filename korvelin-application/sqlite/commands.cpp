#include "korvelin-application/sqlite/commands.hpp"

#include <array>
#include <tuple>

#include <nlohmann/json.hpp>

#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::application::sqlite {

namespace {

constexpr std::array<std::string_view, 16> kOperationNames = {
    "create",  "authorize", "dispatch", "revoke_authorization", "revise", "pause",
    "resume",  "cancel",    "review",   "reopen",               "reopen", "coordinator_handoff",
    "coordinator_rebind", "run_withdrawal", "fact", "reconcile_fact",
};
static_assert(std::variant_size_v<domain::Command::variant> == kOperationNames.size());

using AuditRow = std::tuple<std::int64_t, std::string, std::string, std::int64_t>;

AuditEntry audit_entry(AuditRow row) {
  auto& [seq, command_id, operation, version] = row;
  return AuditEntry{seq, std::move(command_id), std::move(operation), version};
}

// A stored request read back: the task id, the command and the principal.
struct StoredRequest {
  std::string task_id;
  domain::Command command;
  domain::Principal principal;
};

std::optional<StoredRequest> read_request(std::string_view text) {
  const auto parsed = json::parse_value(text);
  if (!parsed || !parsed->is_array() || parsed->size() != 4) return std::nullopt;
  const json::Value& value = *parsed;
  if (!value[0].is_string() || !(value[1].is_null() || value[1].is_number_unsigned())) return std::nullopt;
  auto command = json::from_value<domain::Command>(value[2]);
  auto principal = json::from_value<domain::Principal>(value[3]);
  if (!command || !principal) return std::nullopt;
  return StoredRequest{value[0].get<std::string>(), std::move(*command), std::move(*principal)};
}

bool is_issuer_role(const domain::Role& role) {
  return std::holds_alternative<domain::role::User>(role) || std::holds_alternative<domain::role::Coordinator>(role);
}

}  // namespace

std::string_view operation_name(const domain::Command& command) { return kOperationNames[command.index()]; }

std::string command_request_text(const TaskCommandRequest& request, const domain::Principal& principal) {
  return stored_request_text(request.task_id, request.expected_version, json::to_text(request.command),
                             principal.write_json());
}

Result<std::optional<CommandResult>> find_command(WriteTransaction& transaction, const TaskCommandRequest& request,
                                                  const domain::Principal& principal) {
  KV_TRY(auto row, mapped(transaction.connection().query_optional<std::string, std::string>(
                       "SELECT request,result FROM commands WHERE id=?1", request.command_id)));
  if (!row) return std::optional<CommandResult>{};
  const auto& [stored_request, stored_result] = *row;
  if (stored_request != command_request_text(request, principal)) {
    return std::unexpected(ApplicationError::IdempotencyConflict);
  }
  auto result = json::from_text<CommandResult>(stored_result);
  if (!result) return std::unexpected(ApplicationError::CorruptStore);
  return std::optional<CommandResult>{std::move(*result)};
}

Result<void> insert_command(WriteTransaction& transaction, const TaskCommandRequest& request,
                            const domain::Principal& principal) {
  KV_TRY_VOID(mapped(transaction.connection().execute(
      "INSERT INTO commands(id,task_id,request,result) VALUES(?1,?2,?3,'')", request.command_id, request.task_id,
      command_request_text(request, principal))));
  return {};
}

Result<void> record_command_result(WriteTransaction& transaction, const TaskCommandRequest& request,
                                   const domain::Principal& principal, const CommandResult& result) {
  db::Connection& connection = transaction.connection();
  KV_TRY_VOID(mapped(connection.execute(
      "INSERT INTO audit(command_id,task_id,operation,subject,version) VALUES(?1,?2,?3,?4,?5)", request.command_id,
      request.task_id, operation_name(request.command), principal.subject, result.version)));
  KV_TRY_VOID(mapped(connection.execute("UPDATE commands SET result=?1 WHERE id=?2", json::to_text(result),
                                        request.command_id)));
  return {};
}

Result<std::optional<std::pair<domain::Role, std::string>>> authorizing_command(
    TaskStore& store, std::string_view task_id, std::string_view run_id, std::uint32_t revision,
    std::string_view authorization_id, std::string_view instance_id) {
  KV_TRY(auto rows, mapped(store.connection.query_all<std::string, std::string, std::string>(
                        "SELECT id,request,result FROM commands WHERE task_id=?1 AND "
                        "json_extract(request,'$[2].Authorize.authorization')=?2 AND "
                        "json_extract(request,'$[2].Authorize.revision')=?3 ORDER BY id",
                        task_id, authorization_id, revision)));
  std::optional<std::pair<domain::Role, std::string>> found;
  for (auto& [id, request_text, result_text] : rows) {
    auto request = read_request(request_text);
    if (!request || !json::from_text<CommandResult>(result_text)) return std::unexpected(ApplicationError::CorruptStore);
    const auto* authorize = std::get_if<domain::command::Authorize>(&request->command);
    const bool consistent =
        authorize != nullptr && request->task_id == task_id && request->principal.project == store.project_id &&
        authorize->authorization == authorization_id && authorize->revision == revision &&
        authorize->instance == instance_id && is_issuer_role(request->principal.role);
    if (!consistent || found) return std::unexpected(ApplicationError::CorruptStore);
    if (const auto* existing = std::get_if<domain::execution_target::ExistingRun>(&authorize->target);
        existing != nullptr && existing->run != run_id) {
      return std::unexpected(ApplicationError::CorruptStore);
    }
    found.emplace(std::move(request->principal.role), std::move(id));
  }
  return found;
}

Result<KeysetPage<AuditEntry, std::int64_t>> page_task_audit(TaskStore& store, std::string_view task_id,
                                                             std::optional<std::int64_t> cursor,
                                                             std::uint16_t limit) {
  return in_read_transaction(store, [&](db::Connection& connection) -> Result<KeysetPage<AuditEntry, std::int64_t>> {
    KV_TRY(const bool exists, mapped(connection.query_one<bool>("SELECT EXISTS(SELECT 1 FROM tasks WHERE id=?1)",
                                                                 task_id)));
    if (!exists) return std::unexpected(ApplicationError::NotFound);
    KV_TRY(auto rows, mapped(connection.query_all<std::int64_t, std::string, std::string, std::int64_t>(
                          "SELECT seq,command_id,operation,version FROM audit WHERE task_id=?1 AND seq>?2 "
                          "ORDER BY seq LIMIT ?3",
                          task_id, cursor.value_or(0), static_cast<std::uint32_t>(limit) + 1)));
    std::vector<AuditEntry> entries;
    entries.reserve(rows.size());
    for (auto& row : rows) entries.push_back(audit_entry(std::move(row)));
    return cut_page<AuditEntry, std::int64_t>(std::move(entries), limit,
                                              [](const AuditEntry& entry) { return entry.seq; });
  });
}

Result<AuditEntry> audit_entry_for_command(TaskStore& store, std::string_view task_id, std::string_view command_id) {
  KV_TRY(auto row, mapped(store.connection.query_optional<std::int64_t, std::string, std::string, std::int64_t>(
                       "SELECT seq,command_id,operation,version FROM audit WHERE task_id=?1 AND command_id=?2",
                       task_id, command_id)));
  if (!row) return std::unexpected(ApplicationError::NotFound);
  return audit_entry(std::move(*row));
}

}  // namespace korvelin::application::sqlite
