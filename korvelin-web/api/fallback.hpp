#pragma once
// The task API's catch-all answers: GET "/api" and GET or POST "/api/{*path}"
// that no route takes are "not_found" with the one error body, so an unknown
// API path never falls through to the workbench files.
#include "korvelin-web/server/router.hpp"

namespace korvelin::web::api {

server::Handler not_found_fallback();

// Adds the three catch-all routes to `router`.
void add_not_found_fallbacks(server::Router& router);

}  // namespace korvelin::web::api
