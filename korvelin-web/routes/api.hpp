#pragma once
// The route table of the whole API: every area's declarations in their
// merge order, the further areas' last.
#include <vector>

#include "korvelin-web/routes/context.hpp"
#include "korvelin-web/routes/table.hpp"

namespace korvelin::web::routes {

void add_api_routes(RouteTable& table, const RouteContext& context, const std::vector<RouteBuilder>& extra);

}  // namespace korvelin::web::routes
