#include "korvelin-web/service/routes.hpp"

// GCC 12 misreads Asio's coroutine frame allocation (aligned new, sized
// delete of the same allocator) as mismatched once enough of a coroutine is
// inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/use_awaitable.hpp>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-web/json_body.hpp"
#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/service/service_state.hpp"
#include "korvelin-web/service/shutdown_command.hpp"

namespace korvelin::web::service {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using json::table::field;
using server::Request;
using server::Response;

constexpr json::Field capabilities_fields[] = {
    field<&BuildCapabilities::desktop_cors>("desktop_cors"),
    field<&BuildCapabilities::has_web_dir>("has_web_dir"),
    field<&BuildCapabilities::unified_events>("unified_events"),
};
constexpr json::Record capabilities_table{"BuildCapabilities", capabilities_fields};

constexpr json::Field build_fields[] = {
    field<&BuildInfo::backend_version>("backend_version"),
    field<&BuildInfo::capabilities>("capabilities"),
    field<&BuildInfo::schema_version>("schema_version"),
    field<&BuildInfo::service_id>("service_id"),
};
constexpr json::Record build_table{"BuildInfo", build_fields};

Response status_answer(http::status code, const std::expected<ServiceStatus, ApiErrorBody>& status) {
  if (!status) return api_error::into_response(status.error());
  auto text = records::status_to_text(*status);
  if (!text) return api_error::into_response(api_error::kStorageError);
  return Response::json(code, std::move(*text));
}

struct Routes {
  std::shared_ptr<ServiceState> state;
  std::shared_ptr<OpenProjectsView> projects;
  server::BlockingPool* pool;

  shutdown_command::Context command_context() const { return {state, projects, pool}; }

  asio::awaitable<Response> status(Request&) const {
    auto phase = service_state::phase(*state);
    if (!phase) co_return api_error::into_response(phase.error());
    if (*phase != ServicePhase::Running) co_return status_answer(http::status::ok, service_state::snapshot(*state));
    auto hold = co_await state->operations_lock().async_lock_shared(asio::use_awaitable);
    phase = service_state::phase(*state);
    if (!phase) co_return api_error::into_response(phase.error());
    if (*phase != ServicePhase::Running) co_return status_answer(http::status::ok, service_state::snapshot(*state));
    auto contexts = projects->all_contexts();
    if (!contexts) co_return api_error::into_response(api_error::kStorageError);
    auto view = co_await service_runtime::gather(*pool, std::move(*contexts), projects->readiness(), 1);
    if (!view) co_return api_error::into_response(api_error::kStorageError);
    co_return status_answer(http::status::ok, service_state::update_runtime(*state, std::move(view->entries),
                                                                            std::move(view->work_summary)));
  }

  asio::awaitable<Response> build(Request&) const {
    auto status = service_state::snapshot(*state);
    if (!status) co_return api_error::into_response(status.error());
    BuildInfo info;
    info.backend_version = std::string(kBackendVersion);
    info.capabilities.has_web_dir = state->has_web_dir();
    info.service_id = status->service_id;
    co_return Response::json(http::status::ok, json::to_text(info));
  }

  asio::awaitable<Response> shutdown(Request& request) const {
    auto body = co_await json_body::decode<ShutdownRequest>(request);
    if (!body) co_return api_error::into_response(json_body::into_api_error(body.error()));
    co_return status_answer(http::status::accepted,
                            co_await shutdown_command::run(command_context(), std::move(*body)));
  }

  asio::awaitable<Response> finish(Request& request) const {
    auto body = co_await json_body::decode<FinishRequest>(request);
    if (!body) co_return api_error::into_response(json_body::into_api_error(body.error()));
    const std::string command(request.param("command").value_or(""));
    co_return status_answer(http::status::accepted,
                            co_await shutdown_command::finish(command_context(), command, std::move(*body)));
  }

  asio::awaitable<Response> retry(Request& request) const {
    auto body = co_await json_body::decode<RetryRequest>(request);
    if (!body) co_return api_error::into_response(json_body::into_api_error(body.error()));
    const std::string command(request.param("command").value_or(""));
    co_return status_answer(http::status::accepted,
                            co_await shutdown_command::retry(command_context(), command, std::move(*body)));
  }
};

}  // namespace

const json::Record& describe(json::of<BuildCapabilities>) { return capabilities_table; }
const json::Record& describe(json::of<BuildInfo>) { return build_table; }

server::Router router(std::shared_ptr<ServiceState> state, std::shared_ptr<OpenProjectsView> projects,
                      server::BlockingPool& pool) {
  auto routes = std::make_shared<Routes>(Routes{std::move(state), std::move(projects), &pool});
  auto bind = [routes](asio::awaitable<Response> (Routes::*handler)(Request&) const) -> server::Handler {
    return [routes, handler](Request& request) { return ((*routes).*handler)(request); };
  };
  server::Router router;
  router.get("/api/v1/service", bind(&Routes::status));
  router.get("/api/v1/service/build", bind(&Routes::build));
  router.post("/api/v1/service/shutdown", bind(&Routes::shutdown));
  router.post("/api/v1/service/shutdown/{command}/finish", bind(&Routes::finish));
  router.post("/api/v1/service/shutdown/{command}/retry", bind(&Routes::retry));
  router.body_limit(kServiceBodyLimit);
  return router;
}

}  // namespace korvelin::web::service
