#include "korvelin-application/service/session_commands.hpp"

#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::application::session {

using Kind = ApplicationError::Kind;

namespace {

RunBindingReads run_binding_reads(sqlite::db::Connection& connection, const std::string& project_id) {
  RunBindingReads reads;
  reads.load_task = [&connection, &project_id](std::string_view task_id) -> Result<domain::task::Task> {
    KV_TRY(sqlite::LoadedTask loaded, sqlite::replay_task(connection, project_id, task_id));
    return std::move(loaded.task);
  };
  reads.read_customization = [&connection, &project_id](std::string_view task_id) {
    return sqlite::check_task_customization(connection, project_id, task_id);
  };
  reads.run_binding = [&connection](std::string_view task_id,
                                    std::string_view run_id) -> Result<std::optional<RunSessionBinding>> {
    KV_TRY(const auto binding, sqlite::run_binding(connection, task_id, run_id));
    if (!binding) return std::optional<RunSessionBinding>{};
    return std::optional<RunSessionBinding>{RunSessionBinding{binding->first, binding->second}};
  };
  return reads;
}

}  // namespace

Result<SessionCommandOutcome> execute_command(ApplicationService& service, std::string_view caller_key,
                                              const SessionCommandRequest& request) {
  if (!vocab::identity::is_valid_id(request.command_id) || !vocab::identity::is_valid_id(request.session_id)) {
    return invalid();
  }
  const bool starts = carries_expected_version(request.change);
  if (starts != request.expected_version.has_value()) return invalid();
  KV_TRY(const domain::Principal principal, resolve_dispatcher(service, caller_key));

  KV_TRY(sqlite::WriteTransaction transaction, sqlite::begin_immediate(service.store));
  auto& connection = transaction.connection();
  KV_TRY(std::optional<SessionRecord> stored,
         sqlite::find_session_command(connection, service.project_id(), request, principal));
  if (stored) return SessionCommandOutcome{std::move(*stored), true};

  KV_TRY(const std::optional<SessionRecord> current,
         sqlite::read_session_record(connection, service.project_id(), request.session_id));
  const std::uint64_t current_version = current ? current->version : 0;
  if (starts) {
    if (*request.expected_version != current_version) return fail(Kind::VersionConflict);
    KV_TRY_VOID(check_policy(service, principal, std::cref(request.change)));
  }
  KV_TRY(SessionRecord record, apply_command(current, request.session_id, service.project_id(), request.change));
  if (starts) {
    const bool continues = !std::holds_alternative<session_command::Prepare>(request.change);
    KV_TRY_VOID(check_run_binding(run_binding_reads(connection, service.project_id()), record, continues));
  }
  KV_TRY_VOID(sqlite::write_session_record(transaction, record, request, principal, current_version));
  KV_TRY_VOID(sqlite::commit(std::move(transaction)));
  return SessionCommandOutcome{std::move(record), false};
}

Result<std::optional<SessionRecord>> find_command(ApplicationService& service, std::string_view command_id,
                                                  std::string_view session_id, std::string_view attempt_id) {
  if (!vocab::text::check_text(command_id) || !vocab::text::check_text(session_id) ||
      !vocab::text::check_text(attempt_id)) {
    return invalid();
  }
  return sqlite::find_close_attempt_command(service.store.connection, service.project_id(), command_id, session_id,
                                            attempt_id);
}

}  // namespace korvelin::application::session
