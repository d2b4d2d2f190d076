// The route table, the guard layer and the listener together, over real HTTP
// on 127.0.0.1.
#include <gtest/gtest.h>

#include "korvelin-web/server/api_error.hpp"
#include "korvelin-web/server/security.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/server/stopping_gate.hpp"
#include "server_test_support.hpp"

namespace korvelin::web {
namespace {


using namespace testing;
using server::Request;
namespace api_error = server::api_error;
namespace security = server::security;
using server::Response;

const std::string kToken(64, '7');

// Routes shaped like the service's: a handler that says who answered, a body
// reader under the stopping gate's limits, and the "/api" fallbacks.
server::Handler service_like_handler(std::uint16_t& port_slot) {
  server::Router router;
  router.get("/api/v1/service", [](Request&) -> server::asio::awaitable<Response> {
    co_return Response::json(server::http::status::ok, R"({"handler":"service"})");
  });
  router.get("/api/v1/projects/{project_id}/views/{view}", [](Request& request) -> server::asio::awaitable<Response> {
    co_return Response::json(server::http::status::ok, std::string(*request.param("project_id")) + "|" +
                                                         std::string(*request.param("view")));
  });
  router.route({server::http::verb::post, server::http::verb::put}, "/api/v1/echo",
               [](Request& request) -> server::asio::awaitable<Response> {
                 auto body = co_await request.body(server::kStateChangeBodyLimit);
                 if (!body) co_return api_error::into_response(api_error::kInvalidRequest);
                 co_return Response::json(server::http::status::ok, std::to_string(body->size()));
               });
  const server::Handler api_not_found = [](Request&) -> server::asio::awaitable<Response> {
    co_return api_error::into_response(api_error::kNotFound);
  };
  router.get("/api", api_not_found);
  router.route({server::http::verb::get, server::http::verb::post}, "/api/{*path}", api_not_found);
  router.fallback([](Request&) -> server::asio::awaitable<Response> {
    co_return Response::text(server::http::status::not_found, "text/plain", "fallback");
  });
  auto handler = std::move(router).into_handler();
  // The port is known only after binding; the gate reads it at each request.
  return [handler, &port_slot](Request& request) -> server::asio::awaitable<Response> {
    const auto guard = security::guard_layer(security::SecurityState::for_port(port_slot, kToken));
    co_return co_await guard(request, handler);
  };
}

class ServerHttp : public ::testing::Test {
 protected:
  ServerHttp() : served_(service_like_handler(port_), options()) { port_ = served_.port(); }
  static server::ListenerOptions options() {
    server::ListenerOptions options;
    options.bad_request = security::unreadable_request_answer;
    return options;
  }
  std::string get(std::string_view target, std::vector<std::string> extra = {}) {
    std::vector<std::string> lines{"Host: " + served_.host(), "Authorization: Bearer " + kToken};
    lines.insert(lines.end(), extra.begin(), extra.end());
    return request_text("GET", target, lines);
  }

  std::uint16_t port_ = 0;
  ServedHandler served_;
};

TEST_F(ServerHttp, RoutesMatchTheRawPathOnly) {
  RawClient client(served_.port());
  auto answer = client.exchange(get("/api/v1/service"));
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer.body(), R"({"handler":"service"})");
  // Spellings that a decoding or normalising router would take to the
  // service handler never reach it: the gate decided on these raw bytes.
  for (const char* target : {"/api%2Fv1/service", "//api/v1/service", "/%61pi/v1/service", "/api/v1/service/",
                             "/api/v1/./service", "/API/v1/service"}) {
    answer = client.exchange(get(target));
    EXPECT_NE(answer.body(), R"({"handler":"service"})") << target;
    EXPECT_EQ(answer.result_int(), 404) << target;
  }
  // Captured segments are decoded after the match.
  answer = client.exchange(get("/api/v1/projects/p%201/views/q%2Fr"));
  EXPECT_EQ(answer.body(), "p 1|q/r");
}

TEST_F(ServerHttp, UnknownApiRoutesAnswerTheErrorBody) {
  RawClient client(served_.port());
  for (const char* target : {"/api", "/api/v2/nothing", "/api/v1/unknown/deeper"}) {
    const auto answer = client.exchange(get(target));
    EXPECT_EQ(answer.result_int(), 404) << target;
    EXPECT_EQ(answer.body(), R"({"error":{"code":"not_found","message":"未找到此记录或接口。"}})") << target;
    EXPECT_EQ(answer["content-type"], "application/json");
  }
  // A known path with a method it does not serve.
  const auto answer = client.exchange(request_text("DELETE", "/api/v1/service",
                                                   {"Host: " + served_.host(), "Authorization: Bearer " + kToken}));
  EXPECT_EQ(answer.result_int(), 405);
  EXPECT_EQ(answer["allow"], "GET,HEAD");
}

TEST_F(ServerHttp, EveryAnswerCarriesTheSecurityHeaders) {
  RawClient client(served_.port());
  const std::vector<std::string> requests{
      get("/api/v1/service"),
      get("/api/v1/nothing"),
      get("/missing-file"),
      request_text("GET", "/api/v1/service", {"Host: " + served_.host()}),
      request_text("GET", "/", {"Host: localhost"}),
  };
  for (const auto& text : requests) {
    const auto answer = client.exchange(text);
    EXPECT_EQ(answer["content-security-policy"], security::kContentSecurityPolicy) << text;
    EXPECT_EQ(answer["cache-control"], "no-store") << text;
    EXPECT_EQ(answer["x-frame-options"], "DENY") << text;
    EXPECT_EQ(answer["x-content-type-options"], "nosniff") << text;
    EXPECT_EQ(answer["referrer-policy"], "no-referrer") << text;
  }
}

TEST_F(ServerHttp, HeadAnswersWithoutBodyAndKeepAliveServesSeveralRequests) {
  RawClient client(served_.port());
  auto answer = client.exchange(request_text("HEAD", "/api/v1/service",
                                             {"Host: " + served_.host(), "Authorization: Bearer " + kToken}),
                                true);
  EXPECT_EQ(answer.result_int(), 200);
  EXPECT_EQ(answer["content-length"], "21");
  EXPECT_TRUE(answer.body().empty());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.exchange(get("/api/v1/service")).result_int(), 200);
}

TEST_F(ServerHttp, BodiesAreReadUnderTheirLimit) {
  const auto post = [&](std::string_view target, std::size_t size) {
    RawClient client(served_.port());
    return client.exchange(request_text("PUT", target, {"Host: " + served_.host(), "Authorization: Bearer " + kToken},
                                        std::string(size, 'x')));
  };
  EXPECT_EQ(post("/api/v1/echo", 131'072).body(), "131072");
  const auto refused = post("/api/v1/echo", 131'073);
  EXPECT_EQ(refused.result_int(), 400);
  EXPECT_EQ(refused.body(), R"({"error":{"code":"invalid_request","message":"请求格式或字段不符合要求。"}})");
  EXPECT_EQ(refused["cache-control"], "no-store");
}

TEST_F(ServerHttp, AnOversizedHeadGetsTheErrorBody) {
  RawClient client(served_.port());
  const auto answer = client.exchange(get("/api/v1/service", {"X-Pad: " + std::string(40'000, 'p')}));
  EXPECT_EQ(answer.result_int(), 400);
  EXPECT_NE(answer.body().find("invalid_request"), std::string::npos);
  RawClient next(served_.port());
  EXPECT_EQ(next.exchange(get("/api/v1/service")).result_int(), 200);
}

TEST_F(ServerHttp, ARequestThatIsNotHttpGetsTheErrorBody) {
  RawClient client(served_.port());
  const auto answer = client.exchange("HELLO THERE\r\n\r\n");
  EXPECT_EQ(answer.result_int(), 400);
  RawClient next(served_.port());
  EXPECT_EQ(next.exchange(get("/api/v1/service")).result_int(), 200);
}

TEST_F(ServerHttp, ABodyThatEndsEarlyEndsOnlyItsConnection) {
  RawClient client(served_.port());
  client.send(request_text("PUT", "/api/v1/echo", {"Host: " + served_.host(), "Authorization: Bearer " + kToken,
                                                  "Content-Length: 100"}) +
              "short");
  client.socket().shutdown(asio::ip::tcp::socket::shutdown_send);
  const auto answer = client.read();
  EXPECT_EQ(answer.result_int(), 400);
  EXPECT_TRUE(client.closed_by_peer());
  RawClient next(served_.port());
  EXPECT_EQ(next.exchange(get("/api/v1/service")).result_int(), 200);
}

TEST(RouterTable, PrecedenceAndNesting) {
  server::Router inner;
  const server::Handler noop = [](Request&) -> server::asio::awaitable<Response> { co_return Response{}; };
  inner.get("/items/{id}", noop);
  inner.get("/items/new", noop);
  inner.get("/files/{*path}", noop);
  server::Router outer;
  outer.nest("/api/v1", std::move(inner));
  outer.get("/", noop);

  auto match = outer.match("/api/v1/items/new");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->pattern, "/api/v1/items/new");
  match = outer.match("/api/v1/items/x%20y");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->params, (std::vector<std::pair<std::string, std::string>>{{"id", "x y"}}));
  match = outer.match("/api/v1/files/a/b%2Fc");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->params[0].second, "a/b/c");
  EXPECT_TRUE(outer.match("/"));
  EXPECT_FALSE(outer.match("/api/v1/items/"));
  EXPECT_FALSE(outer.match("/api/v1/items"));
  EXPECT_FALSE(outer.match(""));
}

}  // namespace
}  // namespace korvelin::web
