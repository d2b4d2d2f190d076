#pragma once
// Route tables in tests: the routes that a test declares, as one handler
// whose fallback answers "not_found", bound to a blocking pool shared by the
// test program.
#include <utility>

#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/routes/table.hpp"
#include "korvelin-web/server/api_error.hpp"

namespace korvelin::web::testing {

inline exec::BlockingPool& routes_test_pool() {
  static exec::BlockingPool pool(8);
  return pool;
}

template <class Declare>
server::Handler routes_handler(Declare declare, exec::BlockingPool& pool = routes_test_pool()) {
  routes::RouteTable table(pool);
  declare(table);
  server::Router router = std::move(table).into_router();
  router.fallback([](server::Request&) -> boost::asio::awaitable<server::Response> {
    co_return server::api_error::into_response(server::api_error::kNotFound);
  });
  return std::move(router).into_handler();
}

}  // namespace korvelin::web::testing
