#include "korvelin-collaboration/engine/recovery_confirmation.hpp"

#include <utility>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/recovery_commands.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

using commands::detail::joined;

std::expected<application::SessionRecord, Kind> session_record(Engine& engine, std::string_view session_id) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto read = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                       session_id);
  if (!read) return std::unexpected(vocab::error_kind_from_task_error(read.error()));
  if (!*read || (*read)->attempts.empty()) return std::unexpected(Kind::NotFound);
  return std::move(**read);
}

// The ids of the session's active turns, in the store's order.
std::expected<std::vector<std::string>, Kind> active_turns_of(Engine& engine, std::string_view session_id) {
  auto turns = store::active_turns(*engine.collab);
  if (!turns) return std::unexpected(turns.error());
  std::vector<std::string> ids;
  for (const lab_state::ChatTurn& turn : *turns) {
    if (turn.session_id == session_id) ids.push_back(turn.id);
  }
  return ids;
}

}  // namespace

std::expected<std::optional<ExactResumeBlocker>, Kind> exact_resume_blocker(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto read = store::load_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const std::shared_ptr<const lab_state::LabState> state = *read;
  if (!state->coordinator || !state->coordinator->session_id) return std::nullopt;
  const std::string& session_id = *state->coordinator->session_id;
  if (const auto live = engine.live_sessions.find(session_id);
      live != engine.live_sessions.end() && !live->second.process_closed) {
    return std::nullopt;
  }
  auto record = session_record(engine, session_id);
  if (!record) return std::unexpected(record.error());
  const bool open_call = library::session_has_open_mcp_call(*state, session_id);
  auto turns = active_turns_of(engine, session_id);
  if (!turns) return std::unexpected(turns.error());
  if (record->attempts.back().state == application::SessionState::Closed && turns->empty() && !open_call) {
    return std::nullopt;
  }
  const std::string& instance_id = state->coordinator->instance_id;
  const auto instance = state->instances.find(instance_id);
  if (instance != state->instances.end() && !engine.native_host->supports_exact_resume(instance->second)) {
    return ExactResumeBlocker{session_id, std::string(recovery_texts::cannot_resume_exactly), false};
  }
  if (!record->native_session_id || record->intent.instance != instance_id) {
    return ExactResumeBlocker{session_id, std::string(recovery_texts::identity_unconfirmed), false};
  }
  if (open_call) return ExactResumeBlocker{session_id, std::string(recovery_texts::open_tool_call), true};
  return ExactResumeBlocker{session_id, std::string(recovery_texts::unchecked), true};
}

std::expected<void, Kind> recover(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                                  std::string_view session_id, bool confirm_process_stopped,
                                  bool acknowledge_uncertain_effects) {
  if (!confirm_process_stopped || !acknowledge_uncertain_effects) return std::unexpected(Kind::InvalidInput);
  auto blocker = exact_resume_blocker(engine);
  if (!blocker) return std::unexpected(blocker.error());
  auto record = session_record(engine, session_id);
  if (!record) return std::unexpected(record.error());
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto read = store::load_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const lab_state::ReportedBudgetLimits& budget = (*read)->authorization.reported_budget;

  commands::RecoverySubject subject;
  subject.session_id = std::string(session_id);
  subject.attempt_id = record->attempts.back().id;
  if (*blocker) subject.blocker = commands::ResumeBlocker{(*blocker)->session_id, (*blocker)->confirmable};
  if (budget.tokens || budget.cost_usd) {
    auto findings = engine.services->budget_findings(engine);
    if (!findings) return std::unexpected(findings.error());
    subject.budget_findings = std::move(*findings);
  }
  auto turns = active_turns_of(engine, session_id);
  if (!turns) return std::unexpected(turns.error());
  subject.turns = std::move(*turns);
  auto applied = commands::recover_session(*engine.collab, command_id, expected_version, true, true, subject);
  if (!applied) return std::unexpected(applied.error());

  // The command is recorded; what follows acts on what the old process held,
  // under ids derived from the command's, so a repeat redoes it.
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto after = store::read_lab_state(*engine.collab);
  if (!after) return std::unexpected(after.error());
  const auto found = after->recovery_confirmations.find(std::string(command_id));
  if (found == after->recovery_confirmations.end()) return std::unexpected(Kind::CorruptStore);
  const lab_state::RecoveryConfirmation confirmation = found->second;

  auto closed = write_session_record(
      engine, joined({command_id, "-close"}), session_id,
      application::session_command::CloseAttempt{confirmation.attempt_id, std::string(recovery_texts::close_evidence)},
      false);
  if (!closed) return std::unexpected(closed.error());
  engine.release_startup_entry(session_id, confirmation.attempt_id);
  EngineServices& services = *engine.services;
  if (auto done = services.record_resume_retry_state(engine, session_id, recovery_texts::retry_reason); !done) {
    return done;
  }
  if (auto done = services.abandon_queued_coordinator_retries(engine); !done) return done;
  if (const auto live = engine.live_sessions.find(std::string(session_id)); live != engine.live_sessions.end()) {
    live->second.process_closed = true;
    live->second.outcome_unconfirmed = true;
    if (live->second.admission_ticket) live->second.admission_ticket->release();
    live->second.admission_ticket.reset();
  }
  for (const std::string& turn : confirmation.turns) {
    if (auto done = services.abandon_turn(engine, turn); !done) return done;
    if (auto done = services.mark_permissions_ended(engine, turn); !done) return done;
  }
  const std::string message_id = joined({command_id, "-handoff"});
  if (auto done = services.carry_turn_sources(engine, message_id, confirmation.turns); !done) return done;

  lab_state::ChatMessage message;
  message.id = message_id;
  message.author = lab_state::MessageRole::lab;
  message.kind = lab_state::ChatMessageKind::status;
  message.text = std::string(recovery_texts::recovered);
  message.delivery = lab_state::MessageDelivery::processed;
  store::StoredMessageReferences references;
  auto posted = store::append_message_tx(*engine.collab, std::move(message), references, *engine.clock);
  if (!posted) return std::unexpected(posted.error());
  return {};
}

}  // namespace korvelin::collab::engine
