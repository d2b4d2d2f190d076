#pragma once
// What the read-only runtime views of a project need of the open projects and
// of a conversation's engine, and the one way in which every view route is
// answered: find the open project, take one of its store-work permits
// (waiting at most 2 seconds), read the engine's view on the blocking pool
// under the engine's lock, and answer the view or the mapped error.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/collaboration_error.hpp"
#include "korvelin-web/api_error.hpp"
#include "korvelin-web/runtime_view_records.hpp"
#include "korvelin-web/server/async_semaphore.hpp"
#include "korvelin-web/server/blocking_pool.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/server/store_permit.hpp"

namespace korvelin::web {

namespace server {
struct RouteContext;
}

// The processes that belong to an observation, sampled on request (this
// blocks: the blocking pool calls it). None when the sampler is off or
// cannot read, which leaves the answer without a reading.
class ObservedProcesses {
 public:
  virtual ~ObservedProcesses() = default;
  virtual std::optional<ProcessResourceReading> sample() = 0;
};

// Which agent process belongs to a scope now, and in what state. Two
// observations are the same only when every member is, the processes
// compared by identity.
struct ProcessObservation {
  std::string project_id;
  std::string conversation_id;
  ViewScope scope;
  ProcessObservationState state = ProcessObservationState::NotObserved;
  std::optional<std::string> instance_id;
  std::optional<std::string> session_id;
  std::optional<std::string> attempt_id;
  std::shared_ptr<ObservedProcesses> processes;  // present only while the process lives
  bool operator==(const ProcessObservation&) const = default;
};

// A conversation engine's read-only views at a scope; called on the blocking
// pool with the engine's lock held.
class RuntimeViewEngine {
 public:
  virtual ~RuntimeViewEngine() = default;
  virtual std::expected<NativeBackgroundView, vocab::CollaborationErrorKind> native_background_view(
      const ViewScope& scope) = 0;
  virtual std::expected<NativeQuotaView, vocab::CollaborationErrorKind> native_quota_view(const ViewScope& scope) = 0;
  virtual std::expected<ProcessObservation, vocab::CollaborationErrorKind> process_observation(
      const ViewScope& scope) = 0;
};

// An open project's primary scope as the views use it: its engine behind the
// engine lock, and its 64 store-work permits.
struct RuntimeViewContext {
  std::shared_ptr<support::Poisonable<std::shared_ptr<RuntimeViewEngine>>> engine;
  std::shared_ptr<server::AsyncSemaphore> store_permits;
};

class RuntimeViewProjects {
 public:
  virtual ~RuntimeViewProjects() = default;
  // The project's open scope, or the lookup's answer ("invalid_transition"
  // "请先打开此项目。" when it is not open, "storage_error" for a broken map).
  virtual std::expected<RuntimeViewContext, ApiErrorBody> require_open_project(std::string_view project_id) = 0;
};

inline constexpr ApiErrorBody kProjectNotOpen{"invalid_transition", "请先打开此项目。", 409};

// The open projects of a service that has opened none: every project is
// answered as not open.
class NoOpenRuntimeViews final : public RuntimeViewProjects {
 public:
  std::expected<RuntimeViewContext, ApiErrorBody> require_open_project(std::string_view) override {
    return std::unexpected(kProjectNotOpen);
  }
};

namespace runtime_views {

// The six view routes of the assembled service, for its further areas: the
// open-projects map answers the lookups when it offers them (implements
// RuntimeViewProjects); a map that does not has no project open.
server::Router assembled_routes(const server::RouteContext& context);

// One read of the engine under a permit: "busy" without a permit within 2
// seconds (or when the permits are closed), "storage_error" for a poisoned
// engine lock or failed blocking work, the engine's failure mapped.
template <class T>
boost::asio::awaitable<std::expected<T, ApiErrorBody>> read_engine(
    server::BlockingPool& pool, const RuntimeViewContext& context,
    std::function<std::expected<T, vocab::CollaborationErrorKind>(RuntimeViewEngine&)> read);

// The scope of a route: the run routes' task and run ids, else the coordinator.
ViewScope scope_of(const server::Request& request);

// The two routes of a view, the project's and a run's ("<suffix>" after
// "/api/v1/projects/{project}" and after ".../tasks/{task}/runs/{run}"), each
// answering `load` (GET, and HEAD with it).
using ViewLoader = std::function<boost::asio::awaitable<server::Response>(std::string project_id, ViewScope scope)>;
server::Router view_routes(std::string_view suffix, ViewLoader load);

// 200 with the record's text, or the error answer.
template <class T>
server::Response answer(const std::expected<T, ApiErrorBody>& view) {
  if (!view) return api_error::into_response(view.error());
  return server::Response::json(server::http::status::ok, json::to_text(*view));
}

template <class T>
using EngineView = std::expected<T, vocab::CollaborationErrorKind> (RuntimeViewEngine::*)(const ViewScope&);

// A view that is one read of the engine: the lookup, then `read_engine`.
template <class T>
boost::asio::awaitable<std::expected<T, ApiErrorBody>> load_engine_view(RuntimeViewProjects& projects,
                                                                        server::BlockingPool& pool,
                                                                        std::string project_id, ViewScope scope,
                                                                        EngineView<T> view) {
  auto context = projects.require_open_project(project_id);
  if (!context) co_return std::unexpected(context.error());
  // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
  std::function<std::expected<T, vocab::CollaborationErrorKind>(RuntimeViewEngine&)> read =
      [view, scope = std::move(scope)](RuntimeViewEngine& engine) { return (engine.*view)(scope); };
  co_return co_await read_engine<T>(pool, *context, std::move(read));
}

// The routes of such a view.
template <class T>
server::Router engine_view_routes(std::string_view suffix, std::shared_ptr<RuntimeViewProjects> projects,
                                  server::BlockingPool& pool, EngineView<T> view) {
  return view_routes(suffix, [projects, &pool, view](std::string project_id,
                                                     ViewScope scope) -> boost::asio::awaitable<server::Response> {
    co_return answer(co_await load_engine_view<T>(*projects, pool, std::move(project_id), std::move(scope), view));
  });
}


template <class T>
boost::asio::awaitable<std::expected<T, ApiErrorBody>> read_engine(
    server::BlockingPool& pool, const RuntimeViewContext& context,
    std::function<std::expected<T, vocab::CollaborationErrorKind>(RuntimeViewEngine&)> read) {
  // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
  auto work = [engine = context.engine, read = std::move(read)]() -> std::expected<T, ApiErrorBody> {
    auto locked = engine->lock();
    if (!locked) return std::unexpected(api_error::kStorageError);
    auto view = read(***locked);
    if (!view) return std::unexpected(api_error::from_lab_error(view.error()));
    return std::move(*view);
  };
  auto outcome = co_await server::run_store_work(pool, *context.store_permits, std::move(work));
  if (!outcome) co_return std::unexpected(outcome.error());
  co_return std::move(*outcome);
}

}  // namespace runtime_views
}  // namespace korvelin::web
