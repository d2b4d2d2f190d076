#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/commands/lifecycle_commands.hpp"
#include "korvelin-collaboration/customization/run_config.hpp"
#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/lifecycle/launch.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace {

using State = std::shared_ptr<const lab_state::LabState>;
using Message = std::expected<std::optional<std::string>, Kind>;
using commands::RestartProgressUpdate;
using lab_state::RestartRequest;
using store::RestartProgress;

std::expected<application::SessionRecord, Kind> load_record(Engine& engine, std::string_view session_key) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto record =
      application::sqlite::load_session_record(engine.task_app->store.connection, engine.project_id(), session_key);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  return std::move(*record);
}

const LiveSession* live(const Engine& engine, std::string_view session_key) {
  const auto found = engine.live_sessions.find(std::string(session_key));
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}

// The live session still runs the process of `attempt`.
bool runs_attempt(const LiveSession* session, const std::optional<std::string>& attempt) {
  return session != nullptr && !session->process_closed && attempt && session->attempt_id == *attempt;
}

std::string session_of(const RestartRequest& request) { return request.session_id.value_or(std::string()); }

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

Status record(Engine& engine, const RestartRequest& request, RestartProgressUpdate update) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto done = commands::record_restart_progress(*engine.collab, request.instance_id, request.command_id, update);
  if (!done) return std::unexpected(done.error());
  return {};
}
Status record(Engine& engine, const RestartRequest& request, RestartProgress state, std::string_view reason) {
  return record(engine, request, RestartProgressUpdate{state, std::string(reason), std::nullopt, std::nullopt});
}

Message text(std::string_view message) { return std::optional<std::string>(std::string(message)); }

Status advance_restarting(Engine& engine, const RestartRequest& request);

// The explanation of a restart whose new process started: a fresh start
// says so; an exact resume of a Codex session that ran a model the instance
// no longer sets tells that the resumed session keeps its model.
std::expected<std::optional<std::string>, Kind> started_reason(Engine& engine, const RestartRequest& request,
                                                               bool fresh, const lab_state::AgentInstance& old_run,
                                                               std::string_view session_key) {
  if (fresh) return std::optional<std::string>(std::string(restart_texts::fresh_started));
  if (old_run.runtime.kind() != vocab::AgentRuntime::Kind::Codex || !old_run.model) return std::nullopt;
  if (const LiveSession* now = live(engine, session_key); now != nullptr && now->run_configuration.instance.model) {
    return std::nullopt;
  }
  KV_TRY(const RunConfiguration config, customization::resolve_supported_run_config(engine, request.instance_id));
  if (config.instance.model) return std::nullopt;
  return std::optional<std::string>(std::string(restart_texts::codex_model_cleared));
}

Status execute_restart(Engine& engine, const RestartRequest& request, std::string_view session_key) {
  const LiveSession* old = live(engine, session_key);
  if (old == nullptr || !old->process_closed || !request.old_attempt_id || old->attempt_id != *request.old_attempt_id) {
    return {};
  }
  const bool restricted = old->restricted.value_or(false);
  const lab_state::AgentInstance old_run = old->run_configuration.instance;

  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const auto turns, store::active_turns(*engine.collab));
  if (std::ranges::any_of(turns, [&](const lab_state::ChatTurn& turn) { return turn.session_id == session_key; })) {
    return record(engine, request, RestartProgress::ReconciliationRequired, restart_texts::turn_unknown);
  }
  KV_TRY(const auto blocker, restart_blocker(engine, request, session_key));
  if (blocker) {
    return record(engine, request, RestartProgress::Blocked, joined({*blocker, restart_texts::blocked_after_close}));
  }
  KV_TRY(const bool fresh, governance::session_never_started(engine, session_key));

  Status started;
  if (fresh) {
    auto launched = launch_coordinator(engine, std::string(session_key), restricted);
    if (!launched) started = std::unexpected(launched.error());
  } else {
    started = engine.services->resume_native_session(engine, session_key, restricted);
  }
  if (!started) {
    // The pass's one start is spent: the next pass starts it.
    if (started.error() == Kind::Busy) return {};
    const std::string reason =
        fresh ? joined({restart_texts::fresh_failed_prefix, started.error().message(), restart_texts::fresh_failed_suffix})
              : joined({restart_texts::resume_failed_prefix, started.error().message(),
                        restart_texts::resume_failed_suffix});
    return record(engine, request, RestartProgressUpdate{RestartProgress::Failed, reason, fresh, std::nullopt});
  }

  const LiveSession* now = live(engine, session_key);
  const std::optional<std::string> new_attempt =
      now != nullptr ? std::optional<std::string>(now->attempt_id) : std::nullopt;
  KV_TRY(std::optional<std::string> reason, started_reason(engine, request, fresh, old_run, session_key));
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto started_record =
      commands::record_restart_started(*engine.collab, request.instance_id, request.command_id, reason, new_attempt, fresh);
  if (!started_record) return std::unexpected(started_record.error());

  KV_TRY(const State state, read_state(engine));
  const auto entry = state->restarts.find(request.instance_id);
  if (entry == state->restarts.end()) return std::unexpected(Kind::CorruptStore);
  return advance_restarting(engine, entry->second);
}

Status close_for_restart(Engine& engine, const RestartRequest& request, std::string_view session_key) {
  auto waiting = engine.services->close_owned_session(engine, session_key);
  if (!waiting) {
    return record(engine, request, RestartProgress::ReconciliationRequired,
                  joined({restart_texts::close_failed_prefix, waiting.error().message(),
                          restart_texts::close_failed_suffix}));
  }
  if (*waiting) return {};
  return execute_restart(engine, request, session_key);
}

Status scheduled_step(Engine& engine, const RestartRequest& request) {
  const std::string session_key = session_of(request);
  const LiveSession* session = live(engine, session_key);
  if (!runs_attempt(session, request.old_attempt_id)) {
    return record(engine, request, RestartProgress::Deferred, restart_texts::process_gone);
  }
  if (session->outcome_unconfirmed) {
    return record(engine, request, RestartProgress::ReconciliationRequired, restart_texts::outcome_unconfirmed);
  }
  KV_TRY(const auto blocker, restart_blocker(engine, request, session_key));
  if (blocker) return record(engine, request, RestartProgress::Blocked, *blocker);
  if (live(engine, session_key)->ending) return {};
  KV_TRY(const bool busy, governance::session_busy(engine, session_key));
  if (busy) return {};
  if (request.when == lab_state::RestartWhen::AfterTurn) {
    KV_TRY(const State state, read_state(engine));
    if (state->control == lab_state::ControlState::Paused) return {};
  }
  KV_TRY_VOID(record(engine, request, RestartProgressUpdate{RestartProgress::Restarting, std::nullopt, std::nullopt,
                                                            std::nullopt}));
  return close_for_restart(engine, request, session_key);
}

Status advance_restarting(Engine& engine, const RestartRequest& request) {
  KV_TRY(const State state, read_state(engine));
  const std::string session_key = session_of(request);
  if (request.new_attempt_id) {
    // An automatic resume retry of the new attempt owns the session now.
    const auto retry = state->session_resume_retries.find(session_key);
    if (retry != state->session_resume_retries.end() && retry->second.instance_id == request.instance_id &&
        (retry->second.failed_attempt_id == *request.new_attempt_id ||
         retry->second.started_attempt_id == request.new_attempt_id)) {
      return {};
    }
  }
  const LiveSession* session = live(engine, session_key);
  if (!request.new_attempt_id) {
    if (session == nullptr || !request.old_attempt_id || session->attempt_id != *request.old_attempt_id) return {};
    if (session->process_closed) return execute_restart(engine, request, session_key);
    if (session->outcome_unconfirmed && !session->close_started_at) {
      return record(engine, request, RestartProgress::ReconciliationRequired, restart_texts::outcome_unconfirmed);
    }
    return close_for_restart(engine, request, session_key);
  }
  if (!runs_attempt(session, request.new_attempt_id)) {
    return record(engine, request, RestartProgress::Failed, restart_texts::new_process_gone);
  }
  if (session->outcome_unconfirmed) {
    return record(engine, request, RestartProgress::ReconciliationRequired, restart_texts::new_outcome_unconfirmed);
  }
  if (session->native_started) return confirm_restart_resumed(engine, session_key);
  return {};
}

// Every marker target whose process no longer runs, markers in key order.
std::vector<lab_state::RestartTarget> stale_targets(const Engine& engine, const lab_state::LabState& state) {
  std::vector<lab_state::RestartTarget> stale;
  for (const auto& [instance, marker] : state.restart_markers) {
    for (const lab_state::RestartTarget& target : marker.targets) {
      if (!runs_attempt(live(engine, target.session_id), target.attempt_id)) stale.push_back(target);
    }
  }
  return stale;
}

}  // namespace

std::expected<void, Kind> drive_restarts(Engine& engine) {
  KV_TRY(const State state, read_state(engine));
  if (const auto stale = stale_targets(engine, *state); !stale.empty()) {
    auto pruned = commands::prune_restart_targets(*engine.collab, stale);
    if (!pruned) return std::unexpected(pruned.error());
  }
  for (const auto& [instance, request] : state->restarts) {
    if (request.state == lab_state::RestartState::Scheduled) {
      KV_TRY_VOID(scheduled_step(engine, request));
    } else if (request.state == lab_state::RestartState::Restarting) {
      KV_TRY_VOID(advance_restarting(engine, request));
    }
  }
  return {};
}

std::expected<void, Kind> confirm_restart_resumed(Engine& engine, std::string_view session_key) {
  const LiveSession* session = live(engine, session_key);
  if (session == nullptr) return {};
  const std::string attempt = session->attempt_id;
  KV_TRY(const State state, read_state(engine));
  const auto found = std::ranges::find_if(state->restarts, [&](const auto& entry) {
    const RestartRequest& request = entry.second;
    return request.state == lab_state::RestartState::Restarting && request.new_attempt_id == attempt &&
           request.session_id == session_key;
  });
  if (found == state->restarts.end()) return {};
  KV_TRY(const application::SessionRecord session_record, load_record(engine, session_key));
  const RestartRequest& request = found->second;
  return record(engine, request,
                RestartProgressUpdate{RestartProgress::Resumed, request.reason, std::nullopt,
                                      session_record.native_session_id});
}

std::expected<std::optional<std::string>, Kind> restart_blocker(Engine& engine, const RestartRequest& request,
                                                                std::string_view session_key) {
  KV_TRY(const State state, read_state(engine));
  if (engine.stopping) return text(blocker_texts::stopping);
  if (state->pending_handoff) return text(blocker_texts::handoff_pending);
  if (!state->authorization.native_config || !state->authorization.model_calls) {
    return text(blocker_texts::not_authorized);
  }
  if (const auto marker = state->restart_markers.find(request.instance_id);
      marker != state->restart_markers.end() && marker->second.revision > request.target_revision) {
    return text(restart_texts::settings_changed_again);
  }
  const auto& coordinator = state->coordinator;
  if (!coordinator || coordinator->instance_id != request.instance_id || coordinator->session_id != session_key) {
    return text(restart_texts::not_current_coordinator);
  }
  KV_TRY(const application::SessionRecord session_record, load_record(engine, session_key));
  if (!session_record.native_session_id) {
    KV_TRY(const bool fresh, governance::session_never_started(engine, session_key));
    if (!fresh) return text(blocker_texts::identity_unconfirmed);
  }
  KV_TRY(const RunConfiguration config, customization::resolve_supported_run_config(engine, request.instance_id));
  KV_TRY(const bool confirmed,
         engine.services->configuration_confirmed(engine, session_record.intent.private_state_dir, config));
  if (!confirmed) return text(blocker_texts::source_changed);
  KV_TRY(const bool fresh, governance::session_never_started(engine, session_key));
  if (fresh || engine.native_host->supports_exact_resume(config.instance)) {
    return resume_model_blocker(engine, config, session_key);
  }
  return text(restart_texts::no_exact_resume);
}

std::expected<std::optional<std::string>, Kind> resume_model_blocker(Engine& engine, const RunConfiguration& config,
                                                                     std::string_view session_key) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto read =
      application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(), session_key);
  if (!read) return std::unexpected(vocab::error_kind_from_task_error(read.error()));
  if (!*read) return std::unexpected(Kind::NotFound);
  const application::SessionRecord& session_record = **read;
  if (!session_record.native_session_id) return std::nullopt;
  const auto identity = session_record.identity();
  const ResumeBinding binding{config, session_record.intent.private_state_dir, std::string(session_key),
                              identity ? json::to_value(*identity) : json::Value(), engine.project.workspace};
  auto checked = engine.native_host->confirm_acp_resume(binding);
  if (checked) return std::nullopt;
  if (checked.error() == Kind::ResumeModelChanged) return text(restart_texts::resume_model_changed);
  if (checked.error() == Kind::ResumeModelUnregistered) return text(restart_texts::resume_model_unregistered);
  return std::unexpected(checked.error());
}

}  // namespace korvelin::collab::engine::lifecycle

namespace korvelin::collab::engine {

std::expected<bool, Kind> restart_pending_for(Engine& engine, std::string_view session_key) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const auto state, store::load_lab_state(*engine.collab));
  return std::ranges::any_of(state->restarts, [&](const auto& entry) {
    return entry.second.state == lab_state::RestartState::Scheduled && entry.second.session_id == session_key;
  });
}

}  // namespace korvelin::collab::engine
