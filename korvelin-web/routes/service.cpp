#include "korvelin-web/routes/service.hpp"

// GCC 12 misreads Asio's coroutine frame allocation (aligned new, sized
// delete of the same allocator) as mismatched once enough of a coroutine is
// inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <string>

#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/service/shutdown_command.hpp"

namespace korvelin::web::routes {
namespace {

namespace asio = boost::asio;
using service::FinishRequest;
using service::RetryRequest;
using service::ServiceStatus;
using service::ShutdownRequest;
using Answer = asio::awaitable<std::expected<Reply, ServiceError>>;

std::expected<Reply, ServiceError> status_reply(http::status code, const std::expected<ServiceStatus, ServiceError>& status) {
  if (!status) return std::unexpected(status.error());
  auto text = service::records::status_to_text(*status);
  if (!text) return std::unexpected(ServiceError::Storage);
  return Reply::json(code, std::move(*text));
}

}  // namespace

void add_service_routes(RouteTable& table, std::shared_ptr<service::ServiceState> state,
                        std::shared_ptr<service::OpenProjectsView> projects) {
  exec::BlockingPool* pool = &table.pool();
  const service::shutdown_command::Context command{state, projects, pool};

  table.add(Route<>{.method = http::verb::get,
                    .pattern = "/api/v1/service",
                    .async_handler = [state, projects, pool](const Request<NoBody>&) -> Answer {
                      co_return status_reply(http::status::ok,
                                             co_await service::service_runtime::preview(*state, *projects, *pool));
                    }});
  table.add(Route<>{.method = http::verb::get,
                    .pattern = "/api/v1/service/build",
                    .handler = [state](const Request<NoBody>&) -> std::expected<Reply, ServiceError> {
                      auto info = service::service_state::build_info(*state);
                      if (!info) return std::unexpected(info.error());
                      return json_reply(*info);
                    }});
  table.add(Route<ShutdownRequest>{
      .method = http::verb::post,
      .pattern = "/api/v1/service/shutdown",
      .body_limit = kServiceBodyLimit,
      .async_handler = [command](const Request<ShutdownRequest>& request) -> Answer {
        co_return status_reply(http::status::accepted, co_await service::shutdown_command::run(command, request.body));
      }});
  table.add(Route<FinishRequest>{
      .method = http::verb::post,
      .pattern = "/api/v1/service/shutdown/{command}/finish",
      .body_limit = kServiceBodyLimit,
      .async_handler = [command](const Request<FinishRequest>& request) -> Answer {
        co_return status_reply(http::status::accepted, co_await service::shutdown_command::finish(
                                                           command, request.param("command"), request.body));
      }});
  table.add(Route<RetryRequest>{
      .method = http::verb::post,
      .pattern = "/api/v1/service/shutdown/{command}/retry",
      .body_limit = kServiceBodyLimit,
      .async_handler = [command](const Request<RetryRequest>& request) -> Answer {
        co_return status_reply(http::status::accepted, co_await service::shutdown_command::retry(
                                                           command, request.param("command"), request.body));
      }});
}

}  // namespace korvelin::web::routes
