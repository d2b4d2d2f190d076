// The listener's connection bound and its two-step stop.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "server_test_support.hpp"

namespace korvelin::web::server {
namespace {

using namespace web::testing;

template <class Pred>
bool within(std::chrono::milliseconds limit, Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

std::string plain_get(std::uint16_t port, std::string_view target = "/") {
  return request_text("GET", target, {"Host: 127.0.0.1:" + std::to_string(port)});
}

TEST(Listener, ConnectionsBeyondTheBoundAreClosedAtOnce) {
  ListenerOptions options;
  options.max_connections = 2;
  ServedHandler served([](Request&) -> asio::awaitable<Response> { co_return Response::text(http::status::ok, "text/plain", "ok"); },
                       options);
  RawClient first(served.port());
  RawClient second(served.port());
  EXPECT_EQ(first.exchange(plain_get(served.port())).body(), "ok");
  EXPECT_EQ(second.exchange(plain_get(served.port())).body(), "ok");
  RawClient third(served.port());
  EXPECT_TRUE(third.closed_by_peer());
  second.socket().close();
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return served.listener().connection_count() == 1; }));
  RawClient fourth(served.port());
  EXPECT_EQ(fourth.exchange(plain_get(served.port())).body(), "ok");
}

TEST(Listener, AnOpenConnectionKeepsItsDroppedListenerAliveAndStillAnswers) {
  Runtime runtime(2, 8);
  auto bound = HttpListener::bind(runtime.io(), 0, {});
  ASSERT_TRUE(bound);
  std::shared_ptr<HttpListener> listener = std::move(*bound);
  const std::weak_ptr<HttpListener> weak = listener;
  const std::uint16_t port = listener->port();
  listener->start([](Request&) -> asio::awaitable<Response> {
    co_return Response::text(http::status::ok, "text/plain", "ok");
  });
  runtime.start();
  {
    RawClient client(port);
    EXPECT_EQ(client.exchange(plain_get(port)).body(), "ok");
    // Closed and let go of by its owner: accepting ends, but the connection
    // still open goes on with the options it reads.
    listener->close();
    listener.reset();
    EXPECT_EQ(client.exchange(plain_get(port)).body(), "ok");
    EXPECT_FALSE(weak.expired());
  }
  // Once the last connection has ended, nothing holds the listener.
  EXPECT_TRUE(within(std::chrono::seconds(5), [&] { return weak.expired(); }));
  runtime.stop();
}

TEST(Listener, StopFinishesTheRequestInFlightClosesIdleOnesAndCutsTheRest) {
  std::atomic<bool> release{false};
  std::atomic<int> in_slow{0};
  ServedHandler served([&](Request& request) -> asio::awaitable<Response> {
    if (request.path() == "/slow") {
      ++in_slow;
      asio::steady_timer timer(co_await asio::this_coro::executor);
      while (!release) {
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
    }
    co_return Response::text(http::status::ok, "text/plain", std::string(request.path()));
  });
  RawClient idle(served.port());
  EXPECT_EQ(idle.exchange(plain_get(served.port())).body(), "/");
  RawClient busy(served.port());
  busy.send(plain_get(served.port(), "/slow"));
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return in_slow == 1; }));

  served.listener().close();
  auto stopped = asio::co_spawn(served.runtime().io(), served.listener().stop_connections(std::chrono::seconds(5)),
                                asio::use_future);
  // The idle connection ends at once; the busy one is still served.
  EXPECT_TRUE(idle.closed_by_peer());
  release = true;
  const auto answer = busy.read();
  EXPECT_EQ(answer.body(), "/slow");
  EXPECT_FALSE(answer.keep_alive());
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(served.listener().connection_count(), 0u);
}

TEST(Listener, ConnectionsStillOpenAfterTheGraceAreCut) {
  ServedHandler served([](Request&) -> asio::awaitable<Response> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    co_return Response::empty(http::status::ok);
  });
  RawClient stuck(served.port());
  stuck.send(plain_get(served.port()));
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return served.listener().connection_count() == 1; }));
  served.listener().close();
  auto stopped = asio::co_spawn(served.runtime().io(),
                                served.listener().stop_connections(std::chrono::milliseconds(100)), asio::use_future);
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(stuck.closed_by_peer());
}

}  // namespace
}  // namespace korvelin::web::server
