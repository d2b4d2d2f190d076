#include "korvelin-web/launch/lifecycle.hpp"

// GCC 12 misreads Asio's coroutine frame allocation (aligned new, sized
// delete of the same allocator) as mismatched once enough of a coroutine is
// inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <atomic>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-vocab/ids.hpp"
#include "korvelin-web/service/directory_picker.hpp"
#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/service/no_open_projects.hpp"
#include "korvelin-web/service/pump_thread.hpp"
#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/service/shutdown_work.hpp"
#include "korvelin-web/service/service_clock.hpp"
#include "korvelin-web/exec/store_permit.hpp"

namespace korvelin::web::launch::lifecycle {

namespace {

namespace asio = boost::asio;
using namespace korvelin::web::service;

constexpr std::chrono::seconds kConnectionGrace{5};

// The first failure of the stop wins; later ones are dropped.
class StopFailure {
 public:
  void remember(const ServiceError& error) {
    if (!first_) first_ = error;
  }
  bool stored() const { return first_.has_value(); }

 private:
  std::optional<ServiceError> first_;
};

asio::awaitable<void> relay_external_stop(ExternalStopSignal external_stop, std::shared_ptr<support::WatchedFlag> ended) {
  co_await external_stop.wait();
  ended->set();
}

// Serves until the external stop, the exit signal, or a failure of the
// listening socket. Gives whether accepting failed.
asio::awaitable<bool> serve_until_stop(RunningService& service, ServiceState& state,
                                       ExternalStopSignal external_stop) {
  auto ended = std::make_shared<support::WatchedFlag>();
  auto failed = std::make_shared<std::atomic<bool>>(false);
  service.start_accepting([ended, failed](boost::system::error_code) {
    failed->store(true);
    ended->set();
  });
  asio::co_spawn(co_await asio::this_coro::executor, relay_external_stop(std::move(external_stop), ended),
                 asio::detached);
  state.exit_signal().async_wait([ended] { ended->set(); });
  co_await ended->async_wait(asio::use_awaitable);
  co_return failed->load();
}

// Records the shutdown of a stop that came from outside (phase "running",
// operations lock held). A failed record write is remembered and the
// recording goes on; any other failure ends the recording and is answered.
asio::awaitable<std::expected<void, ServiceError>> record_external_stop(exec::BlockingPool& pool,
                                                                        ServiceState& state,
                                                                        OpenProjectsView& projects,
                                                                        StopFailure& failure) {
  auto contexts = projects.all_contexts();
  if (!contexts) co_return std::unexpected(contexts.error());
  auto view = co_await service_runtime::gather(pool, std::move(*contexts), projects.readiness(), exec::kStoreWorkPermits);
  if (!view) co_return std::unexpected(view.error());
  auto status = service_state::update_runtime(state, std::move(view->entries), std::move(view->work_summary));
  if (!status) co_return std::unexpected(status.error());
  auto command_id = vocab::ids::new_prefixed_id("external-stop-");
  auto now = service_clock::now_ms(state.clock());
  if (!command_id || !now) co_return std::unexpected(ServiceError::Storage);

  ShutdownRecord record = shutdown_work::new_record(status->service_id, std::move(*command_id), *now, *status);
  if (auto written = last_shutdown::write(state, record); !written) failure.remember(written.error());
  {
    auto locked = state.lock();
    if (!locked) co_return std::unexpected(locked.error());
    (*locked)->status.shutdown = std::move(record);
    auto changed = service_state::change_phase(**locked, ServicePhase::Stopping);
    if (!changed) co_return std::unexpected(changed.error());
  }
  service_state::request_stop(state);
  co_return std::expected<void, ServiceError>{};
}

// A recording that failed half-way still leaves "running": the stopping gate
// must not go on admitting work, so the phase moves on where the state lock
// allows it.
void leave_running(ServiceState& state) {
  if (auto locked = state.lock(); locked && (*locked)->status.phase == ServicePhase::Running) {
    (void)service_state::change_phase(**locked, ServicePhase::Stopping);
  }
}

// The settling of a stop that found the phase "stopping" (operations lock
// taken again, every store-work permit held throughout).
asio::awaitable<void> settle_stop(exec::BlockingPool& pool, ServiceState& state, OpenProjectsView& projects,
                                  StopFailure& failure) {
  auto hold = co_await state.operations_lock().async_lock_exclusive(asio::use_awaitable);
  auto phase = service_state::phase(state);
  if (!phase) {
    failure.remember(phase.error());
    co_return;
  }
  if (*phase != ServicePhase::Stopping) co_return;
  auto contexts = projects.all_contexts();
  if (!contexts) {
    failure.remember(contexts.error());
    co_return;
  }
  auto permits = co_await shutdown_work::drain_store_work(*contexts);
  if (!permits) {
    failure.remember(permits.error());
    co_return;
  }
  co_await projects.shutdown_browser();
  auto& registry = projects.readiness();
  const bool pending = failure.stored();
  auto settled = co_await exec::run_blocking(
      pool, [&] { return shutdown_work::settle(*contexts, state, registry, pending); });
  if (!settled) {
    failure.remember(ServiceError::Storage);
  } else if (!*settled) {
    failure.remember(settled->error());
  }
}

}  // namespace

using namespace korvelin::web::service;

asio::awaitable<LifecycleResult> run(server::Runtime& runtime, RunningService service,
                                     ExternalStopSignal external_stop) {
  auto state = service.service_state();
  if (!state) co_return support::fail(StartupError::NativeShutdownUnconfirmed);
  std::shared_ptr<OpenProjectsView> projects = service.open_projects();
  if (!projects) projects = std::make_shared<NoOpenProjects>();
  exec::BlockingPool& pool = runtime.blocking();

  pump_thread::PumpThread pump(projects->pump_wake_handle(), state,
                               std::make_shared<pump_thread::OpenProjectsPass>(projects));
  const bool accept_failed = co_await serve_until_stop(service, *state, external_stop);

  StopFailure failure;
  // 1. Announce the stop.
  service_state::request_stop(*state);
  if (service.directory_picker()) service.directory_picker()->cancel_for_shutdown();
  pump.stop();
  projects->close_for_shutdown();

  // 2. Decide, 3. record an external stop, 4. pause.
  bool reached_close = false;
  {
    auto hold = co_await state->operations_lock().async_lock_exclusive(asio::use_awaitable);
    auto phase = service_state::phase(*state);
    bool recording_failed = false;
    if (!phase) {
      failure.remember(phase.error());
    } else {
      if (*phase == ServicePhase::Running) {
        auto recorded = co_await record_external_stop(pool, *state, *projects, failure);
        if (!recorded) {
          failure.remember(recorded.error());
          recording_failed = true;
          leave_running(*state);
          service_state::request_stop(*state);
        }
      }
      projects->close_for_shutdown();
      co_await projects->await_registered_tasks();
      readiness::cancel_all_probes(projects->readiness());
      if (auto contexts = projects->all_contexts(); !contexts) {
        failure.remember(contexts.error());
      } else if (auto paused = co_await shutdown_work::pause_all_blocking(pool, std::move(*contexts)); !paused) {
        failure.remember(paused.error());
      }
      hold.release();

      phase = service_state::phase(*state);
      if (!phase) {
        failure.remember(phase.error());
      } else if (recording_failed) {
        // Without a record there is nothing to settle; the browser still closes.
        co_await projects->shutdown_browser();
      } else {
        // 5. Settle, only while "stopping"; at most once here.
        if (*phase == ServicePhase::Stopping) co_await settle_stop(pool, *state, *projects, failure);
        // 6. Close.
        co_await projects->shutdown_browser();
        reached_close = true;
      }
    }
  }
  if (reached_close) {
    auto phase = service_state::phase(*state);
    if (!phase) {
      failure.remember(phase.error());
    } else {
      if (*phase == ServicePhase::NeedsAttention) failure.remember(ServiceError::Storage);
      if (auto journaled = lifecycle_journal::append(*state, lifecycle_journal::kListenerClosing); !journaled) {
        failure.remember(journaled.error());
      }
    }
  }

  // 7. Close the listener and drain the connections.
  service.listener()->close();
  co_await service.listener()->stop_connections(kConnectionGrace);

  // 8. Wait for the background work, then hold every store-work permit.
  projects->close_for_shutdown();
  co_await projects->await_registered_tasks();
  co_await projects->await_tracked_tasks();
  auto contexts = projects->all_contexts();
  if (!contexts) {
    pump.stop();
    co_return support::fail(StartupError::NativeShutdownUnconfirmed);
  }
  auto held = co_await shutdown_work::drain_store_work(*contexts);
  if (!held) failure.remember(held.error());

  // 9. End.
  auto joined = co_await exec::run_blocking(pool, [&pump] { return pump.join(); });
  const bool pump_ok = joined && *joined;
  auto unconfirmed = service_state::shutdown_unconfirmed(*state);
  auto closed = lifecycle_journal::append(*state, lifecycle_journal::kListenerClosed);
  if (failure.stored() || !unconfirmed || *unconfirmed || !pump_ok || !closed) {
    co_return support::fail(StartupError::NativeShutdownUnconfirmed);
  }
  if (accept_failed) co_return support::fail(StartupError::ServeFailed);
  co_return LifecycleResult{};
}

}  // namespace korvelin::web::launch::lifecycle
