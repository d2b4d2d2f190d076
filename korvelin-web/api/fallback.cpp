#include "korvelin-web/api/fallback.hpp"

#include "korvelin-web/api_error.hpp"

namespace korvelin::web::api {

server::Handler not_found_fallback() {
  return [](server::Request&) -> server::asio::awaitable<server::Response> {
    co_return api_error::into_response(api_error::kNotFound);
  };
}

void add_not_found_fallbacks(server::Router& router) {
  router.get("/api", not_found_fallback());
  router.route({server::http::verb::get, server::http::verb::post}, "/api/{*path}", not_found_fallback());
}

}  // namespace korvelin::web::api
