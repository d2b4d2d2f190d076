#pragma once
// The shutdown work: once a shutdown is recorded (phase "stopping", one
// pending closure per open conversation) it brings every conversation to rest
// and decides whether the outcome is confirmed. The pause step records the
// service pause everywhere before anything closes; the settling step closes
// each conversation's agents, checks what is left, fills in every closure,
// writes web-last-shutdown.json and moves the phase to "ready_to_exit" or
// "needs_attention". Nothing here gives up half-way: a failing conversation
// or record write is remembered and makes the outcome unconfirmed.
#include <chrono>
#include <expected>
#include <memory>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "korvelin-web/service/error.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/records.hpp"
#include "korvelin-web/service/scope_engine.hpp"

namespace korvelin::web::readiness {
class ReadinessRegistry;
}

namespace korvelin::web::service {

class ServiceState;

namespace shutdown_work {

// How long the settling step waits for readiness probes and managed
// processes to end.
inline constexpr std::chrono::seconds kNativeHelperWait{30};

// The record of a newly accepted shutdown: one pending closure per scope
// entry of `status`, in its order; helpers closed when none of the three
// counts is active.
ShutdownRecord new_record(std::string service_id, std::string command_id, std::uint64_t now_ms,
                          const ServiceStatus& status);

// Records the service pause in every context, one engine lock at a time;
// every context is processed, the first failure is answered.
std::expected<void, ServiceError> pause_all(const std::vector<ScopeContext>& contexts);

// pause_all in the blocking pool; its failures are only the caller's to
// ignore or keep.
boost::asio::awaitable<std::expected<void, ServiceError>> pause_all_blocking(exec::BlockingPool& pool,
                                                                           std::vector<ScopeContext> contexts);

// The settling step (blocking). `pending_failure`: the caller already met a
// failure (a journal line or record write of the request, or a stored stop
// failure of the lifecycle); it makes the outcome unconfirmed.
std::expected<void, ServiceError> settle(const std::vector<ScopeContext>& contexts, ServiceState& state,
                                         readiness::ReadinessRegistry& registry, bool pending_failure,
                                         std::chrono::milliseconds helper_wait = kNativeHelperWait);

// Takes every store-work permit of every context in order and holds them
// all; "storage_error" when a semaphore is closed.
boost::asio::awaitable<std::expected<std::vector<exec::AsyncSemaphore::Permit>, ServiceError>> drain_store_work(
    const std::vector<ScopeContext>& contexts);

// The shutdown task of an accepted request or retry: holds the operations
// lock exclusively for its whole run; ends without change unless the phase is
// "stopping"; drains the store work (holding every permit through the
// settling), closes the browser and settles. Any failure moves the phase to
// "needs_attention" and journals "shutdown_record_failed".
boost::asio::awaitable<void> run_task(std::shared_ptr<ServiceState> state, std::shared_ptr<OpenProjectsView> projects,
                                      exec::BlockingPool& pool, bool pending_failure,
                                      std::chrono::milliseconds helper_wait = kNativeHelperWait);

}  // namespace shutdown_work

}  // namespace korvelin::web::service
