#pragma once
// The route table: every API route is declared once, with its method, its
// path pattern, the record its body is read as (or none), its body limit,
// where it runs and its handler. The binder does the rest the same way for
// every route: it reads the body as the record (any refusal is 400
// "invalid_request", the reader's own text never sent), takes a store-work
// permit of the request's project scope when the route asks for one, runs the
// handler where the route says, turns a service error into its answer
// through the one mapping, and writes the reply. The stopping gate reads each
// route's body limit from the same declarations.
//
// Adding a route is one `add` with a handler:
//   table.add(Route<StartRequest>{.method = http::verb::post, .pattern = "/api/v1/things",
//                                 .body_limit = 1'024, .handler = [](const Request<StartRequest>& r) {…}});
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvelin-support/json/codec.hpp"
#include "korvelin-web/exec/async_semaphore.hpp"
#include "korvelin-web/exec/blocking_pool.hpp"
#include "korvelin-web/exec/store_permit.hpp"
#include "korvelin-web/routes/errors.hpp"
#include "korvelin-web/server/http.hpp"
#include "korvelin-web/server/json_body.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::routes {

namespace http = server::http;
using service::ServiceError;

// What a handler answers with.
using Reply = server::Response;

// The body type of a route that reads no body.
struct NoBody {};

// A request as a handler sees it: the captured path parameters, the query
// and the decoded body, all owned (a handler on the blocking pool may outlive
// the connection that received the request).
template <class Body>
struct Request {
  std::vector<std::pair<std::string, std::string>> params;
  std::optional<std::string> query;
  Body body;

  // The captured parameter (percent-decoded); "" when the pattern has none.
  std::string_view param(std::string_view name) const {
    for (const auto& [key, value] : params) {
      if (key == name) return value;
    }
    return {};
  }
};

// Where a handler runs.
enum class Run : std::uint8_t {
  Inline,    // on the I/O thread: quick work that never blocks
  Blocking,  // on the blocking pool
  Store,     // on the blocking pool, holding one store-work permit of the request's scope
};

template <class Body>
using Handler = std::function<std::expected<Reply, ServiceError>(const Request<Body>&)>;
template <class Body>
using AsyncHandler = std::function<boost::asio::awaitable<std::expected<Reply, ServiceError>>(const Request<Body>&)>;
// The store-work permits of the scope a request names (its lookup may fail).
template <class Body>
using PermitSource =
    std::function<std::expected<std::shared_ptr<exec::AsyncSemaphore>, ServiceError>(const Request<Body>&)>;

template <class Body = NoBody>
struct Route {
  http::verb method = http::verb::get;
  std::string pattern;
  // The largest body the route reads; 0 for a route without a body.
  std::size_t body_limit = 0;
  Run run = Run::Inline;
  Handler<Body> handler{};
  // Instead of `handler`: a coroutine on the I/O thread, for work that waits
  // on locks or other coroutines rather than blocking.
  AsyncHandler<Body> async_handler{};
  // With Run::Store.
  PermitSource<Body> permits{};
};

// 200 with the record's compact text.
template <class T>
Reply json_reply(const T& record, http::status status = http::status::ok) {
  return Reply::json(status, json::to_text(record));
}

namespace detail {

[[noreturn]] void bad_route(std::string_view pattern, const char* why);
Reply refusal_of(const ServiceError& error);
Reply refusal_of(exec::StoreWorkError error);
Reply body_refusal();
Reply handler_failed();

template <class Body>
boost::asio::awaitable<std::expected<Request<Body>, Reply>> read_request(server::Request& http) {
  Request<Body> request{http.params(), http.query() ? std::optional<std::string>(*http.query()) : std::nullopt, {}};
  if constexpr (!std::is_same_v<Body, NoBody>) {
    auto body = co_await server::json_body::decode<Body>(http);
    if (!body) co_return std::unexpected(body_refusal());
    request.body = std::move(*body);
  }
  co_return request;
}

inline Reply settle(std::expected<Reply, ServiceError> outcome) {
  if (!outcome) return refusal_of(outcome.error());
  return std::move(*outcome);
}

// GCC 12 misreads Asio's coroutine frame allocation (aligned new, sized
// delete of the same allocator) as mismatched once enough of a coroutine is
// inlined; the pair is Asio's own and matches.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
template <class Body>
server::Handler bind(Route<Body> route, exec::BlockingPool& pool) {
  if (!route.handler == !route.async_handler) bad_route(route.pattern, "a route has exactly one handler");
  if (route.async_handler && route.run != Run::Inline) bad_route(route.pattern, "a coroutine runs on the I/O thread");
  if ((route.run == Run::Store) != static_cast<bool>(route.permits)) bad_route(route.pattern, "permits go with Run::Store");
  if (!std::is_same_v<Body, NoBody> && route.body_limit == 0) bad_route(route.pattern, "a body needs a limit");
  auto shared = std::make_shared<Route<Body>>(std::move(route));
  return [shared, &pool](server::Request& http) -> boost::asio::awaitable<server::Response> {
    auto request = co_await read_request<Body>(http);
    if (!request) co_return std::move(request.error());
    const Route<Body>& route = *shared;
    if (route.async_handler) co_return settle(co_await route.async_handler(*request));
    if (route.run == Run::Inline) co_return settle(route.handler(*request));
    // The permits are looked up before the request moves into the work.
    std::shared_ptr<exec::AsyncSemaphore> permits;
    if (route.run == Run::Store) {
      auto found = route.permits(*request);
      if (!found) co_return refusal_of(found.error());
      permits = std::move(*found);
    }
    // A named closure: GCC 12 destroys a closure temporary inside co_await twice.
    auto work = [shared, request = std::move(*request)] { return shared->handler(request); };
    if (!permits) {
      auto outcome = co_await exec::run_blocking(pool, std::move(work));
      if (!outcome) co_return handler_failed();
      co_return settle(std::move(*outcome));
    }
    auto outcome = co_await exec::run_store_work(pool, *permits, std::move(work));
    if (!outcome) co_return refusal_of(outcome.error());
    co_return settle(std::move(*outcome));
  };
}
#pragma GCC diagnostic pop

}  // namespace detail

// The declared routes, bound and collected in a router. Adding the same
// method on the same pattern twice is a programming error and aborts.
class RouteTable {
 public:
  explicit RouteTable(exec::BlockingPool& pool) : pool_(&pool) {}

  template <class Body>
  RouteTable& add(Route<Body> route) {
    const http::verb method = route.method;
    const std::string pattern(route.pattern);
    const std::size_t limit = route.body_limit;
    router_.route(method, pattern, detail::bind(std::move(route), *pool_), limit);
    return *this;
  }

  exec::BlockingPool& pool() const { return *pool_; }
  server::Router& router() { return router_; }
  server::Router into_router() && { return std::move(router_); }

 private:
  exec::BlockingPool* pool_;
  server::Router router_;
};

}  // namespace korvelin::web::routes
