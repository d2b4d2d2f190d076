#include "korvelin-web/routes/concurrency.hpp"

#include <nlohmann/json.hpp>

#include "korvelin-support/json/value.hpp"

namespace korvelin::web::routes {
namespace {

namespace concurrency = service::concurrency;

std::expected<Reply, ServiceError> view_reply(const std::expected<json::Value, ServiceError>& view) {
  if (!view) return std::unexpected(view.error());
  return Reply::json(http::status::ok, json::dump(*view));
}

}  // namespace

void add_concurrency_routes(RouteTable& table, std::shared_ptr<concurrency::ConcurrencySettings> settings) {
  table.add(Route<>{.method = http::verb::get,
                    .pattern = "/api/v1/service/concurrency",
                    .handler = [settings](const Request<NoBody>&) { return view_reply(concurrency::read_view(*settings)); }});
  table.add(Route<concurrency::admission::Update>{
      .method = http::verb::put,
      .pattern = "/api/v1/service/concurrency",
      .body_limit = 131'072,
      .run = Run::Blocking,
      .handler = [settings](const Request<concurrency::admission::Update>& request) {
        return view_reply(concurrency::update(*settings, request.body));
      }});
}

}  // namespace korvelin::web::routes
