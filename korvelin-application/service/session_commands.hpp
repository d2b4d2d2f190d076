#pragma once
// Session commands: every change to the task store's record of a native
// agent session, issued by the dispatcher, idempotent under its command id,
// with an optimistic version for the commands that start something.
#include <optional>
#include <string_view>

#include "korvelin-application/service/application_service.hpp"
#include "korvelin-application/session.hpp"
#include "korvelin-application/sqlite/sessions.hpp"

namespace korvelin::application::session {

using sqlite::SessionCommandRequest;

struct SessionCommandOutcome {
  SessionRecord record;  // as it was after the command
  bool replayed = false;  // the command id had been executed before
};

Result<SessionCommandOutcome> execute_command(ApplicationService& service, std::string_view caller_key,
                                              const SessionCommandRequest& request);

// The record that a stored CloseAttempt of `attempt_id` in this session
// produced; none for any other stored command or an unknown id.
Result<std::optional<SessionRecord>> find_command(ApplicationService& service, std::string_view command_id,
                                                  std::string_view session_id, std::string_view attempt_id);

}  // namespace korvelin::application::session
