#include "korvelin-web/service/shutdown_work.hpp"

#include <algorithm>

#include <boost/asio/use_awaitable.hpp>

#include "korvelin-runtime/process/process_registry.hpp"
#include "korvelin-web/exec/store_permit.hpp"
#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/service/service_clock.hpp"

namespace korvelin::web::service::shutdown_work {

namespace {

constexpr std::string_view kPauseNotPersisted = "pause_not_persisted";
constexpr std::string_view kNativeShutdownUnconfirmed = "native_shutdown_unconfirmed";
constexpr std::string_view kSessionReconciliationRequired = "session_reconciliation_required";
constexpr std::string_view kReadinessShutdownUnconfirmed = "readiness_shutdown_unconfirmed";
constexpr std::string_view kLifecycleRecordFailed = "lifecycle_record_failed";

ProjectClosure* find_closure(ShutdownRecord& record, const std::string& project_id,
                             const std::string& conversation_id) {
  auto it = std::ranges::find_if(record.projects, [&](const ProjectClosure& c) {
    return c.project_id == project_id && c.conversation_id == conversation_id;
  });
  return it == record.projects.end() ? nullptr : &*it;
}

ScopeEntry* find_entry(ServiceStatus& status, std::string_view project_id, std::string_view conversation_id) {
  auto it = std::ranges::find_if(status.projects, [&](const ScopeEntry& e) {
    return e.project_id == project_id && e.conversation_id == conversation_id;
  });
  return it == status.projects.end() ? nullptr : &*it;
}

void mark_record_failures(ShutdownRecord& record) {
  for (auto& closure : record.projects) {
    if (!closure.error_code) closure.error_code = std::string(kLifecycleRecordFailed);
  }
}

// The second pass over one conversation. Gives false when the settling must
// answer "storage_error" at once (no closure for an open conversation, a
// poisoned state lock, a version that cannot be raised).
std::expected<void, ServiceError> close_conversation(ScopeEngine& engine, ShutdownRecord& record,
                                                     ServiceState& state, bool& failure) {
  const std::string project_id = engine.project_id();
  const std::string conversation_id = engine.conversation_id();
  ProjectClosure* closure = find_closure(record, project_id, conversation_id);
  if (!closure) return std::unexpected(ServiceError::Storage);

  if (closure->closure != "confirmed") {
    if (!engine.pause_for_service()) {
      closure->closure = "unconfirmed";
      closure->error_code = std::string(kNativeShutdownUnconfirmed);
    } else if (auto live = engine.service_pause_status(); !live || *live) {
      closure->closure = "unconfirmed";
      closure->error_code = std::string(kSessionReconciliationRequired);
    } else {
      closure->closure = "confirmed";
      if (closure->paused) closure->error_code.reset();
    }
  }

  // Paused means the conversation's own control says so now; a user pause
  // counts as much as the service's.
  bool paused = false;
  if (!engine.closed()) {
    if (auto lab = engine.read_lab_state()) paused = lab->paused;
  }
  closure->paused = paused;
  auto turns = engine.active_turn_states();
  closure->result_reconciliation_required = !turns || !turns->empty();
  if (closure->paused && closure->closure == "confirmed") closure->error_code.reset();

  auto recoveries = engine.recovery_item_count();
  const bool recovery_required = !recoveries || *recoveries > 0;
  std::optional<std::uint64_t> active_turns;
  if (turns) {
    active_turns = static_cast<std::uint64_t>(
        std::ranges::count_if(*turns, [](const std::string& s) { return s != "reconcile"; }));
  }

  if (!last_shutdown::write(state, record)) failure = true;

  auto locked = state.lock();
  if (!locked) return std::unexpected(locked.error());
  StatusState& s = **locked;
  s.status.shutdown = record;
  if (ScopeEntry* entry = find_entry(s.status, project_id, conversation_id)) {
    if (closure->paused) entry->control = "paused";
    entry->recovery_required = recovery_required;
    if (active_turns) entry->active_turns = *active_turns;
  }
  return service_state::bump_version(s);
}

}  // namespace

ShutdownRecord new_record(std::string service_id, std::string command_id, std::uint64_t now_ms,
                          const ServiceStatus& status) {
  ShutdownRecord record;
  record.service_id = std::move(service_id);
  record.command_id = std::move(command_id);
  record.requested_at_ms = now_ms;
  record.attempts = 1;
  for (const auto& entry : status.projects) {
    ProjectClosure closure;
    closure.project_id = entry.project_id;
    closure.conversation_id = entry.conversation_id;
    closure.conversation_name = entry.conversation_name;
    closure.readiness_closed = entry.readiness_active == 0 && entry.readiness_closing == 0;
    record.projects.push_back(std::move(closure));
  }
  record.native_helpers_closed =
      status.native_capture_active == 0 && status.native_closure_pending == 0 && status.service_checks_active == 0;
  return record;
}

std::expected<void, ServiceError> pause_all(const std::vector<ScopeContext>& contexts) {
  std::optional<ServiceError> first;
  for (const auto& context : contexts) {
    auto locked = context.engine->lock();
    if (!locked) {
      if (!first) first = ServiceError::Storage;
      continue;
    }
    if (auto paused = (**locked)->record_service_pause(); !paused && !first) {
      first = ServiceError::collaboration(paused.error());
    }
  }
  if (first) return std::unexpected(*first);
  return {};
}

boost::asio::awaitable<std::expected<void, ServiceError>> pause_all_blocking(exec::BlockingPool& pool,
                                                                           std::vector<ScopeContext> contexts) {
  auto paused = co_await exec::run_blocking(pool, [&contexts] { return pause_all(contexts); });
  if (!paused) co_return std::unexpected(ServiceError::Storage);
  co_return *paused;
}

std::expected<void, ServiceError> settle(const std::vector<ScopeContext>& contexts, ServiceState& state,
                                         readiness::ReadinessRegistry& registry, bool pending_failure,
                                         std::chrono::milliseconds helper_wait) {
  auto snapshot = service_state::snapshot(state);
  if (!snapshot) return std::unexpected(snapshot.error());
  if (!snapshot->shutdown) return std::unexpected(ServiceError::Storage);
  ShutdownRecord record = *snapshot->shutdown;
  bool failure = pending_failure;

  // First pass: the pause is recorded everywhere before anything is closed.
  for (const auto& context : contexts) {
    auto locked = context.engine->lock();
    if (!locked) {
      failure = true;
      continue;
    }
    ScopeEngine& engine = ***locked;
    ProjectClosure* closure = find_closure(record, engine.project_id(), engine.conversation_id());
    if (!closure) return std::unexpected(ServiceError::Storage);
    const bool recorded = engine.record_service_pause().has_value();
    closure->paused = recorded;
    if (!recorded) closure->error_code = std::string(kPauseNotPersisted);
  }
  if (!last_shutdown::write(state, record)) failure = true;

  // Second pass: close each conversation's agents.
  for (const auto& context : contexts) {
    auto locked = context.engine->lock();
    if (!locked) {
      failure = true;
      continue;
    }
    auto closed = close_conversation(***locked, record, state, failure);
    if (!closed) return std::unexpected(closed.error());
  }

  record.native_helpers_closed = readiness::wait_until_idle(registry, helper_wait);

  for (auto& closure : record.projects) {
    auto counts = readiness::count_scope_probes(registry, closure.project_id, closure.conversation_id);
    if (!counts) return std::unexpected(counts.error());
    closure.readiness_closed = counts->running == 0 && counts->closing == 0;
    if (!closure.readiness_closed && !closure.error_code) {
      closure.error_code = std::string(kReadinessShutdownUnconfirmed);
    } else if (closure.readiness_closed && closure.error_code == kReadinessShutdownUnconfirmed) {
      closure.error_code.reset();
    }
    auto locked = state.lock();
    if (!locked) return std::unexpected(locked.error());
    if (ScopeEntry* entry = find_entry((*locked)->status, closure.project_id, closure.conversation_id)) {
      entry->readiness_active = counts->running;
      entry->readiness_closing = counts->closing;
    }
  }

  auto now = service_clock::now_ms(state.clock());
  if (!now) return std::unexpected(now.error());
  record.completed_at_ms = *now;

  const auto processes = runtime::process_registry::read_summary();
  {
    auto checks = readiness::count_active_probes(registry);
    if (!checks) return std::unexpected(checks.error());
    auto locked = state.lock();
    if (!locked) return std::unexpected(locked.error());
    (*locked)->status.native_capture_active = processes.active_runs;
    (*locked)->status.native_closure_pending = processes.parked;
    (*locked)->status.service_checks_active = *checks;
  }

  // A failure already met is marked before the last write, so that the file
  // tells the next start why the outcome was not confirmed.
  if (failure) mark_record_failures(record);
  if (!last_shutdown::write(state, record)) {
    failure = true;
    mark_record_failures(record);
  }

  const bool confirmed = record.native_helpers_closed && !failure && all_closures_clean(record.projects);
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(locked.error());
    (*locked)->status.shutdown = record;
    auto changed =
        service_state::change_phase(**locked, confirmed ? ServicePhase::ReadyToExit : ServicePhase::NeedsAttention);
    if (!changed) return std::unexpected(changed.error());
  }
  auto journaled = lifecycle_journal::append(
      state, confirmed ? lifecycle_journal::kShutdownConfirmed : lifecycle_journal::kShutdownUnconfirmed);
  if (failure) return std::unexpected(ServiceError::Storage);
  return journaled;
}

boost::asio::awaitable<std::expected<std::vector<exec::AsyncSemaphore::Permit>, ServiceError>> drain_store_work(
    const std::vector<ScopeContext>& contexts) {
  std::vector<exec::AsyncSemaphore::Permit> held;
  held.reserve(contexts.size());
  for (const auto& context : contexts) {
    auto permit = co_await context.store_permits->acquire(exec::kStoreWorkPermits);
    if (!permit) co_return std::unexpected(ServiceError::Storage);
    held.push_back(std::move(*permit));
  }
  co_return held;
}

boost::asio::awaitable<void> run_task(std::shared_ptr<ServiceState> state, std::shared_ptr<OpenProjectsView> projects,
                                      exec::BlockingPool& pool, bool pending_failure,
                                      std::chrono::milliseconds helper_wait) {
  bool failed = false;
  {
    auto hold = co_await state->operations_lock().async_lock_exclusive(boost::asio::use_awaitable);
    auto phase = service_state::phase(*state);
    if (phase && *phase != ServicePhase::Stopping) co_return;
    auto contexts = phase ? projects->all_contexts() : std::unexpected(phase.error());
    if (contexts) {
      auto permits = co_await drain_store_work(*contexts);
      if (permits) {
        co_await projects->shutdown_browser();
        auto& registry = projects->readiness();
        auto settled = co_await exec::run_blocking(
            pool, [&] { return settle(*contexts, *state, registry, pending_failure, helper_wait); });
        failed = !settled || !*settled;
      } else {
        failed = true;
      }
    } else {
      failed = true;
    }
  }
  if (!failed) co_return;
  if (auto locked = state->lock()) {
    (void)service_state::change_phase(**locked, ServicePhase::NeedsAttention);
  }
  (void)lifecycle_journal::append(*state, lifecycle_journal::kShutdownRecordFailed);
}

}  // namespace korvelin::web::service::shutdown_work
