// The one-shot external stop between the launch flow and the lifecycle.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-web/launch/stop_signals.hpp"

namespace korvelin::web {
namespace {

using namespace korvelin::web::launch;

TEST(ExternalStop, WaitsUntilSentThenCompletesEveryWaiter) {
  namespace asio = boost::asio;
  using namespace asio::experimental::awaitable_operators;
  asio::io_context io;
  ExternalStopSender sender(io.get_executor());
  auto signal = sender.signal();
  std::vector<std::size_t> winners;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // A timer that the test fires by hand decides the first race.
        asio::steady_timer never(io, asio::steady_timer::time_point::max());
        asio::steady_timer poke(io, std::chrono::steady_clock::time_point{});
        auto first = co_await (signal.wait() || poke.async_wait(asio::use_awaitable));
        winners.push_back(first.index());
        EXPECT_FALSE(signal.stopped());
        sender.send();
        auto second = co_await (signal.wait() || never.async_wait(asio::use_awaitable));
        winners.push_back(second.index());
        co_await signal.wait();  // later waits complete at once
        winners.push_back(2);
      },
      asio::detached);
  io.run();
  EXPECT_EQ(winners, (std::vector<std::size_t>{1, 0, 2}));
  EXPECT_TRUE(signal.stopped());
}

TEST(ExternalStop, DroppingTheSenderCompletesTheSignal) {
  boost::asio::io_context io;
  std::optional<ExternalStopSender> sender(std::in_place, io.get_executor());
  auto signal = sender->signal();
  EXPECT_FALSE(signal.stopped());
  sender.reset();
  EXPECT_TRUE(signal.stopped());
}

}  // namespace
}  // namespace korvelin::web
