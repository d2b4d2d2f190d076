// A request's answer is never held back by its body. An answer that needs no
// body goes out at once and the connection closes after it; a client that
// waits for "100 Continue" gets it before its body is read, or its final
// answer at once when the body will not be read; a body that stalls part-way
// is answered 400 within the body time-out. Every wait of the client has a
// deadline far below the listener's default body time-out, so a held-back
// answer fails the test instead of hanging it.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>

#include "korvelin-web/server/api_error.hpp"
#include "korvelin-web/server/router.hpp"
#include "korvelin-web/server/security.hpp"
#include "korvelin-web/server/stopping_gate.hpp"
#include "korvelin-web/tests/assembled_service.hpp"
#include "server_test_support.hpp"

namespace korvelin::web {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using server::Request;
using server::Response;
namespace api_error = server::api_error;
using error_code = boost::system::error_code;

constexpr auto kPrompt = std::chrono::milliseconds(5s);
const std::string kToken(64, '5');

// A client whose every wait ends at a deadline.
class TimedClient {
 public:
  explicit TimedClient(std::uint16_t port) : socket_(io_) { socket_.connect({asio::ip::address_v4::loopback(), port}); }

  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // The next answer ("100 Continue" included); none when none came in time.
  std::optional<Answer> read(std::chrono::milliseconds limit = kPrompt) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(boost::none);
    error_code result;
    bool done = false;
    http::async_read(socket_, buffer_, parser, [&](error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    if (!run(limit, done) || result) return std::nullopt;
    return parser.release();
  }

  // Whether the server ended the connection in time without sending more.
  bool closed(std::chrono::milliseconds limit = kPrompt) {
    if (buffer_.size() != 0) return false;
    char byte = 0;
    error_code result;
    bool done = false;
    socket_.async_read_some(asio::buffer(&byte, 1), [&](error_code ec, std::size_t) {
      result = ec;
      done = true;
    });
    if (!run(limit, done)) return false;
    return result == asio::error::eof || result == asio::error::connection_reset;
  }

 private:
  bool run(std::chrono::milliseconds limit, const bool& done) {
    io_.restart();
    io_.run_for(limit);
    if (done) return true;
    error_code ignored;
    socket_.cancel(ignored);
    io_.restart();
    io_.run();
    return false;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

std::string head(std::string_view method, std::string_view target, const std::string& host,
                 std::vector<std::string> lines) {
  lines.insert(lines.begin(), "Host: " + host);
  return request_text(method, target, std::move(lines));
}

// --- The listener alone: a handler that never reads the body ---------------

struct UnreadBodyCase {
  const char* name;
  std::string head_lines;  // after the request line and Host
  std::string sent_body;
  bool stays_open;  // the whole body came with the head: nothing to wait for
};

TEST(UnreadBody, TheAnswerGoesOutFirstAndTheConnectionClosesUnlessTheBodyIsAlreadyThere) {
  const std::vector<UnreadBodyCase> cases = {
      {"length announced, nothing sent", "Content-Length: 10\r\n", "", false},
      {"length announced, part sent", "Content-Length: 10\r\n", "abcd", false},
      {"chunks announced, none sent", "Transfer-Encoding: chunked\r\n", "", false},
      {"chunks announced, one sent", "Transfer-Encoding: chunked\r\n", "4\r\nabcd\r\n", false},
      {"whole body sent with the head", "Content-Length: 4\r\n", "abcd", true},
  };
  ServedHandler served([](Request&) -> asio::awaitable<Response> {
    co_return Response::text(http::status::ok, "text/plain", "answered");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimedClient client(served.port());
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(method);
      if (!c.stays_open && std::string_view(method) == "POST") break;  // the first answer closed the connection
      client.send(std::string(method) + " /x HTTP/1.1\r\nHost: " + served.host() + "\r\n" + c.head_lines + "\r\n" +
                  c.sent_body);
      const auto answer = client.read();
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->result_int(), 200);
      EXPECT_EQ(answer->body(), "answered");
      EXPECT_EQ(answer->keep_alive(), c.stays_open);
    }
    if (!c.stays_open) {
      EXPECT_TRUE(client.closed());
    }
  }
}

TEST(UnreadBody, AnAnswerStreamedFromAFileIsNotHeldBackEither) {
  struct TwoPieces final : server::BodyStream {
    std::optional<std::uint64_t> length() const override { return 6; }
    asio::awaitable<std::expected<std::string_view, server::BodyError>> next() override {
      co_return std::string_view(sent_++ == 0 ? "abcdef" : "");
    }
    int sent_ = 0;
  };
  ServedHandler served([](Request&) -> asio::awaitable<Response> {
    Response response;
    response.stream = std::make_shared<TwoPieces>();
    co_return response;
  });
  TimedClient client(served.port());
  client.send(head("GET", "/file", served.host(), {"Content-Length: 10"}));
  const auto answer = client.read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->body(), "abcdef");
  EXPECT_FALSE(answer->keep_alive());
  EXPECT_TRUE(client.closed());
}

// --- The service's layers: guard layer, stopping gate, routes --------------

class AdmitAll final : public server::GateState {
 public:
  asio::awaitable<Admission> admit(bool) override { co_return Admission{Decision::Admit, nullptr}; }
  void answered() override {}
};

constexpr std::size_t kEchoLimit = 1'024;

// Routes shaped like the service's: one reads its body under a limit of its
// own and says how long it was, the "/api" fallback reads none.
server::Handler layered_service(const std::uint16_t& port) {
  server::Router router;
  router.route(
      http::verb::post, "/api/v1/echo",
      [](Request& request) -> asio::awaitable<Response> {
        auto body = co_await request.body();
        if (!body) co_return api_error::into_response(api_error::kInvalidRequest);
        co_return Response::json(http::status::ok, std::to_string(body->size()));
      },
      kEchoLimit);
  router.get("/api/v1/plain", [](Request&) -> asio::awaitable<Response> {
    co_return Response::json(http::status::ok, "{}");
  });
  router.route({http::verb::get, http::verb::post}, "/api/{*path}", [](Request&) -> asio::awaitable<Response> {
    co_return api_error::into_response(api_error::kNotFound);
  });
  auto gate = server::stopping_gate(std::make_shared<AdmitAll>(), router.body_limits());
  auto handler = server::with_layer(std::move(router).into_handler(), std::move(gate));
  return [handler, &port](Request& request) -> asio::awaitable<Response> {
    const auto guard = server::security::guard_layer(server::security::SecurityState::for_port(port, kToken));
    co_return co_await guard(request, handler);
  };
}

class LayeredService : public ::testing::Test {
 protected:
  void serve(server::ListenerOptions options = {}) {
    served_ = std::make_unique<ServedHandler>(layered_service(port_), std::move(options));
    port_ = served_->port();
  }
  std::string api_head(std::string_view method, std::string_view target, std::vector<std::string> lines,
                       bool with_token = true) {
    if (with_token) lines.insert(lines.begin(), "Authorization: Bearer " + kToken);
    return head(method, target, served_->host(), std::move(lines));
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<ServedHandler> served_;
};

struct ContinueRefusal {
  const char* name;
  const char* method;
  const char* target;
  std::size_t length;
  bool with_token;
  int status;
};

TEST_F(LayeredService, AClientWaitingToSendItsBodyGetsTheFinalAnswerAtOnceWhenTheBodyWillNotBeRead) {
  serve();
  const std::vector<ContinueRefusal> cases = {
      {"no launch token", "POST", "/api/v1/echo", 5, false, 401},
      {"over the route's own limit", "POST", "/api/v1/echo", kEchoLimit + 1, true, 400},
      {"over the stopping gate's limit", "POST", "/api/v1/nowhere", server::kStateChangeBodyLimit + 1, true, 400},
      {"no route reads a body", "POST", "/api/v1/nowhere", 5, true, 404},
      {"a read that reads no body", "GET", "/api/v1/plain", 5, true, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimedClient client(port_);
    client.send(api_head(c.method, c.target, {"Expect: 100-continue", "Content-Length: " + std::to_string(c.length)},
                         c.with_token));
    const auto answer = client.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result_int(), c.status);
    EXPECT_FALSE(answer->keep_alive());
    EXPECT_TRUE(client.closed());
  }
}

TEST_F(LayeredService, AClientWaitingToSendItsBodyGetsContinueBeforeTheBodyIsRead) {
  serve();
  struct Framing {
    const char* header;
    const char* body;
    const char* length_seen;
  };
  // One connection serves both in turn.
  TimedClient client(port_);
  for (const Framing& framing : {Framing{"Content-Length: 5", "hello", "5"},
                                 Framing{"Transfer-Encoding: chunked", "3\r\nabc\r\n0\r\n\r\n", "3"}}) {
    SCOPED_TRACE(framing.header);
    client.send(api_head("POST", "/api/v1/echo", {"Expect: 100-continue", framing.header}));
    const auto interim = client.read();
    ASSERT_TRUE(interim.has_value());
    EXPECT_EQ(interim->result_int(), 100);
    client.send(framing.body);
    const auto answer = client.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result_int(), 200);
    EXPECT_EQ(answer->body(), framing.length_seen);
    EXPECT_TRUE(answer->keep_alive());
  }
}

TEST_F(LayeredService, AnHttp10ClientIsNeverSentContinue) {
  serve();
  TimedClient client(port_);
  client.send("POST /api/v1/echo HTTP/1.0\r\nHost: " + served_->host() + "\r\nAuthorization: Bearer " + kToken +
              "\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello");
  const auto answer = client.read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result_int(), 200);
  EXPECT_EQ(answer->body(), "5");
}

struct StalledBody {
  const char* name;
  std::vector<std::string> lines;
  std::string sent;
  bool expects_continue;
};

TEST_F(LayeredService, ABodyThatStallsPartWayIsAnswered400WithinTheBodyTimeOut) {
  server::ListenerOptions options;
  options.body_timeout = 300ms;
  serve(options);
  const std::vector<StalledBody> cases = {
      {"length", {"Content-Length: 10"}, "abcd", false},
      {"chunks", {"Transfer-Encoding: chunked"}, "a\r\nabc", false},
      {"nothing after continue", {"Expect: 100-continue", "Content-Length: 10"}, "", true},
      {"part after continue", {"Expect: 100-continue", "Content-Length: 10"}, "ab", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TimedClient client(port_);
    client.send(api_head("POST", "/api/v1/echo", c.lines));
    if (c.expects_continue) {
      const auto interim = client.read();
      ASSERT_TRUE(interim.has_value());
      EXPECT_EQ(interim->result_int(), 100);
    }
    if (!c.sent.empty()) client.send(c.sent);
    const auto answer = client.read();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->result_int(), 400);
    EXPECT_NE(answer->body().find("\"invalid_request\""), std::string::npos);
    EXPECT_FALSE(answer->keep_alive());
    EXPECT_TRUE(client.closed());
  }
}

TEST_F(LayeredService, ABodyThatKeepsComingIsNotCutByTheBodyTimeOut) {
  server::ListenerOptions options;
  options.body_timeout = 1s;
  serve(options);
  TimedClient client(port_);
  client.send(api_head("POST", "/api/v1/echo", {"Content-Length: 10"}));
  // Each piece comes well inside the time-out; together they take longer.
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(300ms);
    client.send("ab");
  }
  const auto answer = client.read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result_int(), 200);
  EXPECT_EQ(answer->body(), "10");
}

// --- The assembled service ---------------------------------------------------

using AssembledBody = AssembledService;

TEST_F(AssembledBody, AReadWithAnAnnouncedBodyThatNeverComesIsAnsweredAtOnce) {
  ASSERT_TRUE(start());
  TimedClient client(service_->port());
  client.send(head("GET", "/api/v1/service", "127.0.0.1:" + std::to_string(service_->port()),
                   {"Authorization: Bearer " + service_->launch_token(), "Content-Length: 10"}));
  const auto answer = client.read();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result_int(), 200);
  EXPECT_FALSE(answer->keep_alive());
  EXPECT_TRUE(client.closed());
}

}  // namespace
}  // namespace korvelin::web
