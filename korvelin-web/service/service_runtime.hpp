#pragma once
// The runtime view of the open projects: what a shutdown would affect. One
// scope entry per open project or conversation, and a work summary whose
// every change raises the status version, so that a shutdown request made
// against an older preview is refused.
#include <cstddef>
#include <expected>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "korvelin-web/service/error.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/service/records.hpp"
#include "korvelin-web/service/scope_engine.hpp"

namespace korvelin::web::readiness {
class ReadinessRegistry;
}

namespace korvelin::web::service {

class ServiceState;
class OpenProjectsView;

struct RuntimeView {
  std::vector<ScopeEntry> entries;
  json::Value work_summary;  // {"projects": [...], "service_checks_active": n}
};

namespace service_runtime {

inline constexpr std::size_t kTaskPageSize = 256;

// Reads the view of every context, one engine lock at a time; read-only. Any
// failure answers that failure and nothing else. Runs in the blocking pool
// while the caller holds store-work permits of every context.
std::expected<RuntimeView, ServiceError> collect(const std::vector<ScopeContext>& contexts,
                                                 readiness::ReadinessRegistry& registry);

// Takes `permits` store-work permits of each context in order (1 for a status
// preview, all 64 for a shutdown request and the lifecycle), collects the view
// in the blocking pool and releases the permits. A closed semaphore or a
// failed blocking job is "storage_error".
boost::asio::awaitable<std::expected<RuntimeView, ServiceError>> gather(exec::BlockingPool& pool,
                                                                        std::vector<ScopeContext> contexts,
                                                                        readiness::ReadinessRegistry& registry,
                                                                        std::size_t permits);

// The status as GET /api/v1/service answers it, also the shutdown preview:
// while the service runs, the runtime view is gathered afresh (one permit of
// every scope, under the operations lock held shared) and stored; in any
// other phase the status as it stands.
boost::asio::awaitable<std::expected<ServiceStatus, ServiceError>> preview(ServiceState& state,
                                                                          OpenProjectsView& projects,
                                                                          exec::BlockingPool& pool);

}  // namespace service_runtime

}  // namespace korvelin::web::service
