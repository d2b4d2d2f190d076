#include "korvelin-application/service/run_withdrawal.hpp"

#include <limits>

#include "korvelin-application/command_application.hpp"
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/request_text.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::application {

namespace cmd = domain::command;
namespace role = domain::role;
using Kind = ApplicationError::Kind;

namespace {

using namespace json::table;

constexpr json::Field handoff_task_fields[] = {
    field<&HandoffTask::task_id>("task_id"),
    field<&HandoffTask::version>("version"),
    field<&HandoffTask::transfer>("transfer"),
};
constexpr json::Record handoff_task{"HandoffTask", handoff_task_fields, json::Unknown::skip};

bool checked_text(std::string_view text) { return vocab::text::check_text(text).has_value(); }

std::string per_task_command_id(std::string_view command_id, std::size_t position) {
  return std::string(command_id) + "-task-" + std::to_string(position);
}

// Appends the step, the command row and its result for one task.
Result<std::uint64_t> record_step(sqlite::WriteTransaction& transaction, const domain::task::Task& task,
                                  const sqlite::TaskCommandRequest& request, const domain::Principal& principal) {
  KV_TRY(const std::uint64_t version, sqlite::append_task_step(transaction, task, *request.expected_version,
                                                               request.command, principal));
  KV_TRY_VOID(sqlite::insert_command(transaction, request, principal));
  KV_TRY_VOID(sqlite::record_command_result(transaction, request, principal, CommandResult{version, std::nullopt, {}}));
  return version;
}

}  // namespace

const json::Record& describe(json::of<HandoffTask>) { return handoff_task; }

Result<CommandResult> withdraw_run(ApplicationService& service, std::string_view caller_key,
                                   const sqlite::TaskCommandRequest& request) {
  const auto* withdraw = std::get_if<cmd::WithdrawRun>(&request.command);
  if (withdraw == nullptr || !request.expected_version || withdraw->command_id != request.command_id ||
      withdraw->at_ms > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return invalid();
  }
  if (!vocab::identity::is_valid_id(request.command_id) || !vocab::identity::check(withdraw->run)) return invalid();
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::User>(principal.role) && !std::holds_alternative<role::Coordinator>(principal.role)) {
    return fail(Kind::Forbidden);
  }
  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(const std::optional<CommandResult> stored, sqlite::find_command(transaction, request, principal));
  if (stored) return *stored;
  KV_TRY(sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), request.task_id));
  if (loaded.version != *request.expected_version) return fail(Kind::VersionConflict);
  const domain::task::Run* run = loaded.task.find_run(withdraw->run);
  if (run == nullptr) return fail(Kind::NotFound);
  if (!run->live()) return fail(Kind::InvalidTransition);
  KV_TRY(const bool untouched, sqlite::run_untouched(connection, request.task_id, withdraw->run));
  if (!untouched) return fail(Kind::InvalidTransition);
  KV_TRY_VOID(records::authorize_principal(principal.role, loaded.task, request.command));
  KV_TRY_VOID(check_policy(service, principal, std::cref(request.command)));
  KV_TRY_VOID(records::apply_command(loaded.task, request.command, principal));
  KV_TRY(const std::uint64_t version,
         sqlite::append_task_step(transaction, loaded.task, loaded.version, request.command, principal));
  KV_TRY_VOID(sqlite::retire_withdrawn_run_messages(transaction, request.task_id, withdraw->run,
                                                    static_cast<std::int64_t>(withdraw->at_ms)));
  const CommandResult result{version, std::nullopt, {}};
  KV_TRY_VOID(sqlite::insert_command(transaction, request, principal));
  KV_TRY_VOID(sqlite::record_command_result(transaction, request, principal, result));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return result;
}

std::string coordinator_handoff_request_text(const std::vector<HandoffTask>& tasks,
                                             const std::optional<std::string>& coordinator, bool seamless,
                                             const domain::Principal& principal) {
  return sqlite::RequestText()
      .text(seamless ? "seamless_coordinator_handoff" : "coordinator_handoff")
      .written(json::to_text(tasks))
      .text_or_null(coordinator)
      .written(principal.write_json())
      .finish();
}

Result<void> coordinator_handoff(ApplicationService& service, std::string_view caller_key,
                                 std::string_view command_id, const std::vector<HandoffTask>& tasks,
                                 const std::optional<std::string>& coordinator, bool seamless) {
  // Every command id this handoff writes must fit, the derived ones too.
  if (!checked_text(command_id) || command_id.size() > vocab::identity::max_id_bytes ||
      (!tasks.empty() && per_task_command_id(command_id, tasks.size() - 1).size() > vocab::identity::max_id_bytes)) {
    return invalid();
  }
  KV_TRY(const domain::Principal principal, resolve_principal(service, caller_key));
  if (!std::holds_alternative<role::User>(principal.role)) return fail(Kind::Forbidden);
  const std::string request_text = coordinator_handoff_request_text(tasks, coordinator, seamless, principal);

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  const sqlite::CommandJournal journal = sqlite::customization_journal(connection);
  KV_TRY(const std::optional<std::string> journalled, journal.find_text(command_id, request_text));
  if (journalled) {
    // The stored outcome is a flag; anything else is damage.
    if (!json::from_text<bool>(*journalled)) return fail(Kind::CorruptStore);
    return {};
  }
  KV_TRY(const std::vector<std::string> ids, sqlite::all_task_ids(transaction));
  if (ids.size() != tasks.size()) return fail(Kind::VersionConflict);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (ids[i] != tasks[i].task_id) return fail(Kind::VersionConflict);
  }
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const HandoffTask& item = tasks[i];
    KV_TRY(sqlite::LoadedTask loaded, sqlite::replay_task(connection, service.project_id(), item.task_id));
    if (loaded.version != item.version) return fail(Kind::VersionConflict);
    std::optional<domain::Command> command;
    if (item.transfer) {
      for (const domain::task::Run& run : loaded.task.runs) {
        KV_TRY(const bool untouched, sqlite::run_untouched(connection, item.task_id, run.id));
        if (!untouched) return fail(Kind::InvalidTransition);
      }
      command = cmd::Handoff{std::string(command_id), coordinator, std::string(handoff_reason)};
    } else if (seamless && loaded.task.coordinator_id != coordinator) {
      command = cmd::RebindCoordinator{std::string(command_id), coordinator, std::string(rebind_coordinator_reason)};
    }
    if (!command) continue;
    KV_TRY_VOID(check_policy(service, principal, std::cref(*command)));
    KV_TRY_VOID(records::apply_command(loaded.task, *command, principal));
    if (!checked_text(item.task_id)) return invalid();
    const sqlite::TaskCommandRequest request{per_task_command_id(command_id, i), item.task_id, loaded.version,
                                             std::move(*command)};
    KV_TRY_VOID(record_step(transaction, loaded.task, request, principal));
  }
  KV_TRY_VOID(journal.record_text(command_id, request_text, "true"));
  return sqlite::commit(std::move(transaction));
}

}  // namespace korvelin::application
