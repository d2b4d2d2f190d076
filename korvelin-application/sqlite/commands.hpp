#pragma once
// Task commands by command id: the stored request text that makes a repeated
// command answer with its stored result instead of being applied twice, the
// result and audit rows, the audit pages, and the lookup of the command that
// granted an authorization.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvelin-application/command_result.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application::sqlite {

struct TaskCommandRequest {
  std::string command_id;  // the idempotency key, unique across the store's tasks
  std::string task_id;
  std::optional<std::uint64_t> expected_version;
  domain::Command command;
};

struct AuditEntry {
  std::int64_t seq = 0;
  std::string command_id;
  std::string operation;
  std::int64_t version = 0;
  bool operator==(const AuditEntry&) const = default;
};

// The audit name of a command's variant ("create", "coordinator_handoff",
// ...); `ReopenBound` is audited as "reopen".
std::string_view operation_name(const domain::Command& command);

// The compact JSON array [task id, expected version or null, command,
// principal]: the same request always gives the same bytes, which is what
// idempotency compares.
std::string command_request_text(const TaskCommandRequest& request, const domain::Principal& principal);

// None for an unknown command id; the stored result when the stored request
// is byte-equal to this one (IdempotencyConflict otherwise; a stored result
// that does not read, the empty text included, is CorruptStore).
Result<std::optional<CommandResult>> find_command(WriteTransaction& transaction, const TaskCommandRequest& request,
                                                  const domain::Principal& principal);
// The command's row, its result still empty until recorded.
Result<void> insert_command(WriteTransaction& transaction, const TaskCommandRequest& request,
                            const domain::Principal& principal);
// The audit row and the stored result.
Result<void> record_command_result(WriteTransaction& transaction, const TaskCommandRequest& request,
                                   const domain::Principal& principal, const CommandResult& result);

// The role that issued the one stored `Authorize` command of this
// authorization and revision, and that command's id; any inconsistency of a
// selected row, or a second match, is CorruptStore.
Result<std::optional<std::pair<domain::Role, std::string>>> authorizing_command(
    TaskStore& store, std::string_view task_id, std::string_view run_id, std::uint32_t revision,
    std::string_view authorization_id, std::string_view instance_id);

// A task's audit rows after `cursor` (a seq), in a read transaction of its
// own; NotFound for an unknown task.
Result<KeysetPage<AuditEntry, std::int64_t>> page_task_audit(TaskStore& store, std::string_view task_id,
                                                             std::optional<std::int64_t> cursor,
                                                             std::uint16_t limit);
// The audit row of one command, in whatever transaction the caller holds.
Result<AuditEntry> audit_entry_for_command(TaskStore& store, std::string_view task_id, std::string_view command_id);

}  // namespace korvelin::application::sqlite
