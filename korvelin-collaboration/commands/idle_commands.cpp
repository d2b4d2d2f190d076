#include "korvelin-collaboration/commands/idle_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::open_question;

namespace {

using runner::always;
using runner::run;

}  // namespace

namespace changes {

void unpark_session(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id) {
  const auto parked = state.parked_sessions.find(std::string(session_id));
  if (parked != state.parked_sessions.end() && parked->second.attempt_id == attempt_id) {
    state.parked_sessions.erase(parked);
  }
}

void resolve_parked_run_stop(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                             std::string_view task_id, std::string_view run_id) {
  unpark_session(state, session_id, attempt_id);
  for (auto& [id, question] : state.questions) {
    if (question.task_id == task_id && question.run_id == run_id && open_question(question)) {
      question.closed_reason = std::string(engine_texts::parked_run_stopped);
    }
  }
}

}  // namespace changes

Applied unpark_session(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id) {
  return run(store, joined({attempt_id, "-unparked"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, attempt_id),
             always([&](lab_state::LabState& state) { changes::unpark_session(state, session_id, attempt_id); }));
}

Applied resolve_parked_run_stop(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                                std::string_view task_id, std::string_view run_id) {
  return run(store, joined({attempt_id, "-parked-stop-resolved"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, task_id, run_id),
             always([&](lab_state::LabState& state) {
               changes::resolve_parked_run_stop(state, session_id, attempt_id, task_id, run_id);
             }));
}

}  // namespace korvelin::collab::commands
