#include "korvelin-web/routes/fallback.hpp"

namespace korvelin::web::routes {

void add_not_found_fallbacks(RouteTable& table) {
  const Handler<NoBody> not_found = [](const Request<NoBody>&) -> std::expected<Reply, ServiceError> {
    return std::unexpected(ServiceError::NotFound);
  };
  table.add(Route<>{.method = http::verb::get, .pattern = "/api", .handler = not_found});
  table.add(Route<>{.method = http::verb::get, .pattern = "/api/{*path}", .handler = not_found});
  table.add(Route<>{.method = http::verb::post, .pattern = "/api/{*path}", .handler = not_found});
}

}  // namespace korvelin::web::routes
