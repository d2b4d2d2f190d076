#include "korvelin-web/routes/api.hpp"

#include "korvelin-web/routes/concurrency.hpp"
#include "korvelin-web/routes/directory_picker.hpp"
#include "korvelin-web/routes/fallback.hpp"
#include "korvelin-web/routes/service.hpp"

namespace korvelin::web::routes {

void add_api_routes(RouteTable& table, const RouteContext& context, const std::vector<RouteBuilder>& extra) {
  // Areas that this service does not have yet join here in their places.
  add_not_found_fallbacks(table);  // the task API's catch-alls
  if (context.concurrency) add_concurrency_routes(table, context.concurrency);
  add_service_routes(table, context.service_state, context.open_projects);
  if (context.directory_picker) add_directory_picker_routes(table, context.directory_picker);
  for (const auto& build : extra) build(table, context);
}

}  // namespace korvelin::web::routes
