#pragma once
// The task API's catch-all answers: GET "/api" and GET or POST "/api/{*path}"
// that no route takes are "not_found" with the one error body, so an unknown
// API path never falls through to the workbench files.
#include "korvelin-web/routes/table.hpp"

namespace korvelin::web::routes {

// Adds the three catch-all routes.
void add_not_found_fallbacks(RouteTable& table);

}  // namespace korvelin::web::routes
