#include "korvelin-collaboration/engine/control.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <variant>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/stops.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

using lab_state::ControlBinding;
using lab_state::WireScope;
using Bindings = std::vector<ControlBinding>;
using State = std::shared_ptr<const lab_state::LabState>;

std::expected<State, Kind> current_state(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  return store::load_lab_state(*engine.collab);
}

// The live sessions' bindings in the scope, then those the state and the
// outside tool calls record there.
std::expected<Bindings, Kind> collect_bindings(Engine& engine, const std::optional<WireScope>& scope) {
  Bindings bindings = live_bindings(engine, scope);
  KV_TRY(Bindings recorded, engine.services->control_bindings_in_scope(engine, scope));
  KV_TRY(Bindings mcp_calls, engine.services->mcp_bindings_in_scope(engine, scope));
  bindings.insert(bindings.end(), recorded.begin(), recorded.end());
  bindings.insert(bindings.end(), mcp_calls.begin(), mcp_calls.end());
  return bindings;
}

// The coordinator session that a resume detaches: one whose process failed
// before its native session started, while nothing runs and no turn of the
// authorization was used.
std::expected<std::optional<std::string>, Kind> session_to_detach(Engine& engine) {
  const bool in_service = std::ranges::any_of(
      engine.live_sessions, [](const auto& entry) { return !entry.second.process_closed; });
  if (in_service) return std::nullopt;
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::vector<lab_state::ChatTurn> active, store::active_turns(*engine.collab));
  if (!active.empty()) return std::nullopt;
  KV_TRY(const State state, current_state(engine));
  if (state->authorization.used_turns != 0) return std::nullopt;
  if (!state->coordinator || !state->coordinator->session_id) return std::nullopt;
  if (!engine.task_app) return std::unexpected(Kind::NotFound);
  const std::string& session_id = *state->coordinator->session_id;
  auto record = application::sqlite::load_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         session_id);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  const bool failed_before_start = !record->attempts.empty() &&
                                   record->attempts.back().state == application::SessionState::Closed &&
                                   !record->native_session_id &&
                                   record->intent.instance == state->coordinator->instance_id;
  if (!failed_before_start) return std::nullopt;
  return session_id;
}

// Hands every parked session to the idle-parking service under the stop.
Status stop_parked_sessions(Engine& engine, std::string_view command_id) {
  KV_TRY(const State state, current_state(engine));
  for (const auto& [key, parked] : state->parked_sessions) {
    KV_TRY_VOID(engine.services->park_stopped_run(engine, command_id, parked.worker.task_id, parked.worker.run_id));
  }
  return {};
}

bool same_run(const lab_state::wire_scope::Run& run, std::string_view task_id, std::string_view run_id) {
  return run.task_id == task_id && run.run_id == run_id;
}

void add_scope(std::vector<WireScope>& scopes, WireScope scope) {
  if (std::ranges::find(scopes, scope) == scopes.end()) scopes.push_back(std::move(scope));
}

WireScope run_or_coordinator(const std::optional<std::string>& task_id, std::optional<std::string_view> run_id) {
  if (task_id && run_id) return lab_state::wire_scope::Run{*task_id, std::string(*run_id)};
  return lab_state::wire_scope::Coordinator{};
}

}  // namespace

Status apply_control_request(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                             std::string_view action, const std::optional<WireScope>& scope,
                             std::optional<bool> notify) {
  if (!scope) return control_conversation(engine, command_id, expected_version, action);
  if (action != "stop") return std::unexpected(Kind::InvalidInput);
  return stop_scope(engine, command_id, expected_version, *scope, notify);
}

Status control_conversation(Engine& engine, std::string_view command_id, std::uint64_t expected_version,
                            std::string_view action) {
  const std::optional<commands::ControlAction> parsed = commands::parse_control_action(action);
  if (!parsed) return std::unexpected(Kind::InvalidInput);
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  std::optional<std::string> detach;
  if (*parsed == commands::ControlAction::Resume) {
    KV_TRY(detach, session_to_detach(engine));
  }
  Bindings bindings;
  if (*parsed == commands::ControlAction::Stop) {
    KV_TRY(bindings, collect_bindings(engine, std::nullopt));
  }
  KV_TRY_VOID(commands::control_conversation(*engine.collab, command_id, expected_version, *parsed,
                                             std::move(bindings), detach));
  if (*parsed != commands::ControlAction::Stop) return {};

  // The stop's work: redone in full when the command was a replay.
  KV_TRY_VOID(engine.services->stop_retries(engine, command_id, std::nullopt));
  KV_TRY_VOID(engine.services->settle_native_questions(engine));
  KV_TRY_VOID(stop_live_sessions(engine));
  KV_TRY_VOID(stop_parked_sessions(engine, command_id));
  return engine.services->fail_stalled_startup(engine);
}

Status stop_scope(Engine& engine, std::string_view command_id, std::optional<std::uint64_t> expected_version,
                  const WireScope& scope, std::optional<bool> notify) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const store::ReplayOutcome replay,
         store::replay_check(*engine.collab, command_id,
                             [&] { return commands::stop_scope_request(expected_version, scope, notify); }));
  const bool replayed = replay == store::ReplayOutcome::Replayed;
  KV_TRY(Bindings bindings, collect_bindings(engine, scope));

  const auto* run = std::get_if<lab_state::wire_scope::Run>(&scope);
  bool anything = !bindings.empty() || replayed;
  if (run != nullptr && !anything) {
    KV_TRY(const State state, current_state(engine));
    anything = std::ranges::any_of(state->parked_sessions, [&](const auto& entry) {
      return same_run(*run, entry.second.worker.task_id, entry.second.worker.run_id);
    });
  }
  if (!anything) return std::unexpected(Kind::InvalidTransition);

  KV_TRY_VOID(commands::stop_scope(*engine.collab, command_id, expected_version, scope, notify, std::move(bindings)));

  // The bindings stored the first time, also after a replay.
  KV_TRY(const State state, current_state(engine));
  const auto stored = state->scoped_controls.find(std::string(command_id));
  if (stored == state->scoped_controls.end()) return std::unexpected(Kind::CorruptStore);
  const Bindings stopped = stored->second;

  KV_TRY_VOID(engine.services->stop_retries(engine, command_id, scope));
  KV_TRY_VOID(engine.services->settle_native_questions(engine));
  KV_TRY_VOID(stop_bound_sessions(engine, stopped, std::holds_alternative<lab_state::wire_scope::Coordinator>(scope)));
  if (run != nullptr) KV_TRY_VOID(engine.services->park_stopped_run(engine, command_id, run->task_id, run->run_id));
  return engine.services->fail_stalled_startup(engine);
}

std::vector<WireScope> stoppable_scopes(Engine& engine) {
  std::vector<WireScope> scopes;
  for (const auto& [key, session] : engine.live_sessions) {
    if (session.process_closed) continue;
    if (session.assignment) {
      add_scope(scopes, lab_state::wire_scope::Run{session.assignment->task_id, session.assignment->run_id});
    } else if (session.role == kCoordinatorRole && (session.active_turn || session.pending_compaction)) {
      add_scope(scopes, lab_state::wire_scope::Coordinator{});
    }
  }
  // A failed read counts as nothing more to stop: the live sessions above
  // and the unconfirmed closures below are known without one.
  if (auto state = current_state(engine)) {
    for (const auto& [id, approval] : (*state)->approvals) {
      if (approval.kind != "mcp_call" || !library::mcp_call_open(approval)) continue;
      add_scope(scopes, run_or_coordinator(approval.task_id, store::payload_text(approval, "run")));
    }
    for (const auto& [key, parked] : (*state)->parked_sessions) {
      add_scope(scopes, lab_state::wire_scope::Run{parked.worker.task_id, parked.worker.run_id});
    }
    for (const auto& [key, retry] : (*state)->session_resume_retries) {
      if (retry.worker) {
        add_scope(scopes, lab_state::wire_scope::Run{retry.worker->task_id, retry.worker->run_id});
      } else {
        add_scope(scopes, lab_state::wire_scope::Coordinator{});
      }
    }
  }
  for (const auto& [key, closure] : engine.unconfirmed_closures) {
    add_scope(scopes, run_or_coordinator(closure.task_id, closure.run_id));
  }
  return scopes;
}

}  // namespace korvelin::collab::engine
