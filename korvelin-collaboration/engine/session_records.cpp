#include "korvelin-collaboration/engine/session_records.hpp"

#include <optional>
#include <utility>

#include "korvelin-application/service/session_commands.hpp"
#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

// The stored record's version; 0, the version of no record, when there is
// none or it cannot be read. The application layer reads the record again
// inside its write and reports what is wrong; 0 lets a Prepare create it.
std::uint64_t stored_version(Engine& engine, std::string_view session_id) {
  auto record = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         session_id);
  if (!record || !*record) return 0;
  return (*record)->version;
}

}  // namespace

std::expected<void, Kind> write_session_record(Engine& engine, std::string_view command_id,
                                               std::string_view session_id, const application::SessionCommand& command,
                                               bool version_first) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  application::sqlite::SessionCommandRequest request{std::string(command_id), std::string(session_id), std::nullopt,
                                                     command};
  if (version_first) request.expected_version = stored_version(engine, session_id);
  ++engine.local_change_count;
  auto done = application::session::execute_command(*engine.task_app, engine.dispatcher_key, request);
  if (!done) return std::unexpected(vocab::error_kind_from_task_error(done.error()));
  return {};
}

std::expected<void, Kind> register_channel_principal(Engine& engine, std::string name, domain::Principal principal) {
  if (engine.closed || !engine.principals) return std::unexpected(Kind::NotFound);
  principal.project = engine.project_id();
  engine.principals->register_principal(std::move(name), std::move(principal));
  return {};
}

}  // namespace korvelin::collab::engine
