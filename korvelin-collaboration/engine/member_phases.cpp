#include "korvelin-collaboration/engine/member_phases.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/approval_reason/approval_reason.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/customization/run_config.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

using lab_state::LabState;
using lab_state::WorkerAssignment;
using Status = std::expected<void, Kind>;
using Blocker = std::optional<std::string>;

constexpr std::uint64_t kDefaultParallelLimit = 4;

std::expected<std::uint64_t, Kind> parallel_limit(Engine& engine) {
  KV_TRY(const auto state, read_state(engine));
  return state->parallel_limit ? std::uint64_t{*state->parallel_limit} : kDefaultParallelLimit;
}

void hold(Engine& engine, const WorkerAssignment& assignment, std::string reason) {
  engine.held_wakes[assignment.run_id] = std::move(reason);
}

// The refusals that wait on the assignment's mention gate or on an
// independent review; their codes go to the gate.
std::optional<std::string_view> gate_code(Kind kind) {
  switch (kind.tag()) {
    case Kind::MemberAssignmentRequired:
      return "member_assignment";
    case Kind::MemberAssignmentSourcePending:
      return "member_source_pending";
    case Kind::IndependentReviewSourceChanged:
    case Kind::IndependentReviewSourcePaused:
    case Kind::IndependentReviewNotIndependent:
    case Kind::IndependentReviewMaterialsChanged:
    case Kind::IndependentReviewRevisionPending:
      return kind.code();
    default:
      return std::nullopt;
  }
}

// A start that met a full admission pool or the spent start-up allowance
// waits with the reason that holds it.
Status hold_for_admission(Engine& engine, const WorkerAssignment& assignment, const RunConfiguration& configuration) {
  const admission_pool::AdmissionInstance instance{configuration.instance.instance_id,
                                                   configuration.instance.runtime};
  KV_TRY(const std::optional<std::string_view> reason,
         approval_reason::admission_or_startup(engine, instance, true));
  if (reason) {
    hold(engine, assignment, std::string(*reason));
    return {};
  }
  KV_TRY(const Blocker capacity, engine.services->session_capacity_blocker(engine));
  if (capacity) hold(engine, assignment, *capacity);
  return {};
}

// A run-start blocker holds the run and is told to the mention gate.
std::expected<bool, Kind> held_by_run_start_check(Engine& engine, const WorkerAssignment& assignment) {
  KV_TRY(const Blocker blocker, engine.services->run_start_check(engine, assignment));
  if (!blocker) return false;
  hold(engine, assignment, *blocker);
  KV_TRY_VOID(engine.services->note_dispatch_blocker(engine, assignment, *blocker));
  return true;
}

// Answers the configuration when a new process may start for it, none
// when a launch blocker holds the run (noted).
std::expected<std::optional<RunConfiguration>, Kind> startable_configuration(Engine& engine,
                                                                             const WorkerAssignment& assignment) {
  KV_TRY(lab_state::AgentInstance instance, customization::resolve_run_config(engine, assignment.instance_id));
  const RunConfiguration configuration{std::move(instance)};
  KV_TRY(const Blocker blocker, engine.services->launch_blocker(engine, configuration, true));
  if (blocker) {
    hold(engine, assignment, *blocker);
    return std::nullopt;
  }
  return configuration;
}

Status on_resume_refused(Engine& engine, std::string_view session_id, const WorkerAssignment& assignment,
                         const RunConfiguration& configuration, Kind refusal) {
  if (const auto code = gate_code(refusal)) return engine.services->note_dispatch_blocker(engine, assignment, *code);
  if (refusal == Kind::Storage || refusal == Kind::CorruptStore) return std::unexpected(refusal);
  if (refusal == Kind::Busy) return hold_for_admission(engine, assignment, configuration);
  // Anything else is told to the user; the resume stays queued.
  return engine.services->post_resume_queue_failure(engine, session_id, assignment, refusal);
}

std::expected<application::SessionRecord, Kind> load_session(Engine& engine, std::string_view session_id) {
  auto record = application::sqlite::load_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         session_id);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  return std::move(*record);
}

Status resume_worker(Engine& engine, const std::string& session_id, const WorkerAssignment& queued) {
  KV_TRY(const WorkerAssignment assignment, engine.services->bound_task(engine, queued));
  KV_TRY(const bool blocked, held_by_run_start_check(engine, assignment));
  if (blocked) return {};
  if (const auto found = engine.live_sessions.find(session_id);
      found != engine.live_sessions.end() && !found->second.process_closed) {
    return {};  // already live
  }
  KV_TRY(const application::SessionRecord record, load_session(engine, session_id));
  const application::SessionAttempt& last = record.attempts.back();
  if (last.state != application::SessionState::Closed) return {};
  KV_TRY(const std::uint64_t limit, parallel_limit(engine));
  // A resume may take one slot more than a launch.
  if (count_live_session_slots(engine) >= limit + 1) {
    hold(engine, assignment, "input_parallel_limit");
    return {};
  }
  KV_TRY(const std::optional<RunConfiguration> configuration, startable_configuration(engine, assignment));
  if (!configuration) return {};
  Status resumed = engine.services->resume_session_if_allowed(engine, session_id, assignment, false);
  if (!resumed) return on_resume_refused(engine, session_id, assignment, *configuration, resumed.error());
  KV_TRY(const auto done, commands::forget_worker_resume(*engine.collab, last.id, session_id));
  (void)done;
  return {};
}

Status resume_workers(Engine& engine) {
  KV_TRY(const auto state, read_state(engine));
  for (const auto& [session_id, assignment] : state->worker_resumes) {
    KV_TRY_VOID(resume_worker(engine, session_id, assignment));
  }
  return {};
}

Status start_launched_sessions(Engine& engine) {
  std::vector<std::string> keys;
  for (const auto& [key, session] : engine.live_sessions) {
    if (session.launched_with_assignment && session.assignment && !session.process_closed) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    KV_TRY(const bool may_work, coordinator_can_take_input(engine));
    if (!may_work) return {};
    KV_TRY_VOID(engine.services->start_turn(engine, key));
  }
  return {};
}

bool rebound_and_idle(const LiveSession& session) {
  return session.assignment && !session.launched_with_assignment && session.native_started && !session.active_turn &&
         !session.process_closed && !session.outcome_unconfirmed && !session.ending && !session.close_started_at;
}

Status deliver_to_rebound_sessions(Engine& engine) {
  // User texts first, then the oldest queued input, then the key.
  std::vector<std::tuple<bool, std::int64_t, std::string>> order;
  for (const auto& [key, session] : engine.live_sessions) {
    if (!rebound_and_idle(session)) continue;
    KV_TRY(const auto bounds, store::queued_run_input_bounds(*engine.collab, session.recipient(),
                                                             session.assignment->run_id));
    if (bounds) {
      order.emplace_back(!bounds->has_user_text, bounds->lowest_seq, key);
    } else {
      order.emplace_back(true, std::numeric_limits<std::int64_t>::max(), key);
    }
  }
  std::ranges::sort(order);
  for (const auto& entry : order) {
    KV_TRY(const bool may_work, coordinator_can_take_input(engine));
    if (!may_work) return {};
    KV_TRY_VOID(engine.services->start_turn(engine, std::get<2>(entry)));
  }
  return {};
}

std::expected<std::vector<WorkerAssignment>, Kind> launch_candidates(Engine& engine) {
  KV_TRY(const std::vector<QueuedRun> queued, engine.services->collect_queued_runs(engine));
  std::vector<WorkerAssignment> candidates;
  for (const QueuedRun& run : queued) {
    KV_TRY(WorkerAssignment assignment, engine.services->bound_task(engine, run.assignment));
    KV_TRY(const bool may_work, coordinator_can_take_input(engine));
    if (!may_work) break;
    if (assignment.session_id) continue;  // its session serves it
    KV_TRY(const bool blocked, held_by_run_start_check(engine, assignment));
    if (!blocked) candidates.push_back(std::move(assignment));
  }
  return candidates;
}

// Answers whether a session was launched (and so takes a slot).
std::expected<bool, Kind> launch_candidate(Engine& engine, const WorkerAssignment& assignment,
                                           const RunConfiguration& configuration) {
  KV_TRY(const AssignmentLaunch launch,
         engine.services->launch_for_assignment(engine, assignment.instance_id, assignment));
  if (launch.session_key) {
    KV_TRY_VOID(engine.services->start_turn(engine, *launch.session_key));
    return true;
  }
  if (launch.refused) {
    const Kind refusal = *launch.refused;
    if (const auto code = gate_code(refusal)) {
      KV_TRY_VOID(engine.services->note_dispatch_blocker(engine, assignment, *code));
      return false;
    }
    if (refusal == Kind::Busy) {
      KV_TRY_VOID(hold_for_admission(engine, assignment, configuration));
      return false;
    }
    return std::unexpected(refusal);
  }
  if (launch.failure) KV_TRY_VOID(engine.services->record_launch_failure(engine, assignment, *launch.failure));
  return false;
}

Status launch_queued_runs(Engine& engine) {
  KV_TRY(const std::vector<WorkerAssignment> candidates, launch_candidates(engine));
  std::uint64_t slots = count_live_session_slots(engine);
  for (const WorkerAssignment& assignment : candidates) {
    KV_TRY(const std::uint64_t limit, parallel_limit(engine));
    if (slots >= limit) return {};
    KV_TRY(const bool may_work, coordinator_can_take_input(engine));
    if (!may_work) return {};
    KV_TRY(const std::optional<RunConfiguration> configuration, startable_configuration(engine, assignment));
    if (!configuration) continue;
    KV_TRY(const bool launched, launch_candidate(engine, assignment, *configuration));
    if (launched) ++slots;
  }
  return {};
}

}  // namespace

std::uint64_t count_live_session_slots(const Engine& engine) {
  return static_cast<std::uint64_t>(std::ranges::count_if(engine.live_sessions, [](const auto& entry) {
    const LiveSession& session = entry.second;
    if (!session.assignment || session.process_closed || session.outcome_unconfirmed || session.close_started_at) {
      return false;
    }
    return !(session.native_started && !session.active_turn && !session.launched_with_assignment);
  }));
}

std::expected<void, Kind> run_member_phases(Engine& engine) {
  KV_TRY_VOID(resume_workers(engine));
  KV_TRY_VOID(engine.services->park_and_reattach(engine));
  KV_TRY_VOID(start_launched_sessions(engine));
  KV_TRY_VOID(deliver_to_rebound_sessions(engine));
  return launch_queued_runs(engine);
}

}  // namespace korvelin::collab::engine
