#include "korvelin-web/service/shutdown_command.hpp"

// GCC 12 misreads Asio's coroutine frame allocation (aligned new, sized
// delete of the same allocator) as mismatched once enough of a coroutine is
// inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <algorithm>
#include <limits>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-runtime/process/process_registry.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-web/exec/store_permit.hpp"
#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/decimal.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"
#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/service/shutdown_work.hpp"
#include "korvelin-web/service/service_clock.hpp"

namespace korvelin::web::service::shutdown_command {

namespace {

namespace asio = boost::asio;
using Answer = std::expected<ServiceStatus, ServiceError>;




std::vector<std::string> sorted_unique(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

enum class Branch { Accept, Retry, Repeat };

// Decides what the accepted request (if any) makes of this one.
std::expected<Branch, ServiceError> decide(ServiceState& state, const ShutdownRequest& request) {
  auto locked = state.lock();
  if (!locked) return std::unexpected(locked.error());
  const StatusState& s = **locked;
  if (s.accepted_request) {
    if (s.accepted_request->command_id != request.command_id) return std::unexpected(ServiceError::OtherShutdownAccepted);
    if (*s.accepted_request != request) return std::unexpected(ServiceError::ShutdownCommandReused);
    return s.status.phase == ServicePhase::NeedsAttention ? Branch::Retry : Branch::Repeat;
  }
  if (s.status.phase != ServicePhase::Running) return std::unexpected(ServiceError::ServiceExiting);
  return Branch::Accept;
}

}  // namespace

asio::awaitable<Answer> run(Context context, ShutdownRequest request) {
  ServiceState& state = *context.state;
  if (request.command_id.size() > vocab::identity::max_id_bytes || !vocab::identity::check(request.command_id) ||
      !parse_canonical_u64(request.expected_version)) {
    co_return std::unexpected(ServiceError::InvalidRequest);
  }
  request.project_ids = sorted_unique(std::move(request.project_ids));

  auto hold = co_await state.operations_lock().async_lock_exclusive(asio::use_awaitable);
  auto before = service_state::snapshot(state);
  if (!before) co_return std::unexpected(before.error());
  if (request.service_id != before->service_id) co_return std::unexpected(ServiceError::RequestServiceMismatch);

  auto branch = decide(state, request);
  if (!branch) co_return std::unexpected(branch.error());
  if (*branch == Branch::Repeat) co_return service_state::snapshot(state);

  std::optional<ServiceError> pending;
  if (*branch == Branch::Accept) {
    auto contexts = context.projects->all_contexts();
    if (!contexts) co_return std::unexpected(contexts.error());
    auto view = co_await service_runtime::gather(*context.pool, std::move(*contexts), context.projects->readiness(),
                                                 exec::kStoreWorkPermits);
    if (!view) co_return std::unexpected(view.error());
    auto status = service_state::update_runtime(state, std::move(view->entries), std::move(view->work_summary));
    if (!status) co_return std::unexpected(status.error());
    std::vector<std::string> previewed;
    for (const auto& entry : status->projects) previewed.push_back(entry.project_id);
    if (request.expected_version != status->version || request.project_ids != sorted_unique(std::move(previewed))) {
      co_return std::unexpected(ServiceError::ShutdownScopeChanged);
    }
    auto now = service_clock::now_ms(state.clock());
    if (!now) co_return std::unexpected(now.error());
    ShutdownRecord record = shutdown_work::new_record(request.service_id, request.command_id, *now, *status);
    if (auto written = last_shutdown::write(state, record); !written) pending = written.error();
    {
      auto locked = state.lock();
      if (!locked) co_return std::unexpected(locked.error());
      (*locked)->accepted_request = request;
      (*locked)->status.shutdown = std::move(record);
      auto changed = service_state::change_phase(**locked, ServicePhase::Stopping);
      if (!changed) co_return std::unexpected(changed.error());
    }
    service_state::request_stop(state);
  } else {
    if (!before->shutdown) co_return std::unexpected(ServiceError::Storage);
    ShutdownRecord record = *before->shutdown;
    if (record.attempts == std::numeric_limits<std::uint32_t>::max()) {
      co_return std::unexpected(ServiceError::Storage);
    }
    ++record.attempts;
    record.completed_at_ms.reset();
    if (auto written = last_shutdown::write(state, record); !written) pending = written.error();
    auto locked = state.lock();
    if (!locked) co_return std::unexpected(locked.error());
    (*locked)->status.shutdown = std::move(record);
    auto changed = service_state::change_phase(**locked, ServicePhase::Stopping);
    if (!changed) co_return std::unexpected(changed.error());
  }

  context.projects->close_for_shutdown();
  co_await context.projects->await_registered_tasks();
  readiness::cancel_all_probes(context.projects->readiness());
  if (auto contexts = context.projects->all_contexts()) {
    (void)co_await shutdown_work::pause_all_blocking(*context.pool, std::move(*contexts));
  }
  if (auto journaled = lifecycle_journal::append(state, lifecycle_journal::kShutdownAccepted, request.command_id);
      !journaled && !pending) {
    pending = journaled.error();
  }

  auto after = service_state::snapshot(state);
  if (!after) co_return std::unexpected(after.error());
  asio::co_spawn(co_await asio::this_coro::executor,
                 shutdown_work::run_task(context.state, context.projects, *context.pool, pending.has_value(),
                                         context.helper_wait),
                 asio::detached);
  if (pending) co_return std::unexpected(*pending);
  co_return std::move(*after);
}

asio::awaitable<Answer> finish(Context context, std::string_view command, FinishRequest request) {
  ServiceState& state = *context.state;
  auto phase = service_state::phase(state);
  if (!phase) co_return std::unexpected(phase.error());
  if (*phase == ServicePhase::Stopping) co_return std::unexpected(ServiceError::ShutdownStillClosing);

  auto hold = co_await state.operations_lock().async_lock_exclusive(asio::use_awaitable);
  auto status = service_state::snapshot(state);
  if (!status) co_return std::unexpected(status.error());
  if (request.service_id != status->service_id) co_return std::unexpected(ServiceError::ServiceMismatch);
  if (!status->shutdown) co_return std::unexpected(ServiceError::NoShutdownYet);
  if (command != status->shutdown->command_id) co_return std::unexpected(ServiceError::NotFound);
  switch (status->phase) {
    case ServicePhase::ReadyToExit: {
      const auto processes = runtime::process_registry::read_summary();
      if (!readiness::is_idle(context.projects->readiness()) || processes.active_runs != 0 || processes.parked != 0) {
        co_return std::unexpected(ServiceError::ReadinessShutdownUnconfirmed);
      }
      break;
    }
    case ServicePhase::NeedsAttention:
      if (!request.acknowledge_unconfirmed) co_return std::unexpected(ServiceError::ShutdownUnconfirmed);
      break;
    case ServicePhase::Exiting:
      if (request.acknowledge_unconfirmed == status->shutdown->acknowledge_unconfirmed) co_return std::move(*status);
      co_return std::unexpected(ServiceError::AcknowledgementDiffers);
    case ServicePhase::Running:
    case ServicePhase::Stopping:
      co_return std::unexpected(ServiceError::ShutdownStillClosing);
  }

  ShutdownRecord record = *status->shutdown;
  record.acknowledge_unconfirmed = request.acknowledge_unconfirmed;
  if (auto written = last_shutdown::write(state, record); !written) co_return std::unexpected(written.error());
  if (auto journaled = lifecycle_journal::append(state, lifecycle_journal::kFinishAccepted, record.command_id);
      !journaled) {
    co_return std::unexpected(journaled.error());
  }
  {
    auto locked = state.lock();
    if (!locked) co_return std::unexpected(locked.error());
    (*locked)->status.shutdown = std::move(record);
    auto changed = service_state::change_phase(**locked, ServicePhase::Exiting);
    if (!changed) co_return std::unexpected(changed.error());
  }
  state.exit_signal().set();
  co_return service_state::snapshot(state);
}

asio::awaitable<Answer> retry(Context context, std::string_view command, RetryRequest request) {
  ServiceState& state = *context.state;
  auto status = service_state::snapshot(state);
  if (!status) co_return std::unexpected(status.error());
  if (request.service_id != status->service_id) co_return std::unexpected(ServiceError::ServiceMismatch);
  std::optional<ShutdownRequest> accepted;
  {
    auto locked = state.lock();
    if (!locked) co_return std::unexpected(locked.error());
    accepted = (*locked)->accepted_request;
  }
  if (!accepted || accepted->command_id != command) co_return std::unexpected(ServiceError::NotFound);
  switch (status->phase) {
    case ServicePhase::Stopping:
    case ServicePhase::ReadyToExit:
      co_return std::move(*status);
    case ServicePhase::NeedsAttention:
      co_return co_await run(std::move(context), std::move(*accepted));
    case ServicePhase::Running:
    case ServicePhase::Exiting:
      break;
  }
  co_return std::unexpected(ServiceError::RetryNotAllowed);
}

}  // namespace korvelin::web::service::shutdown_command
