// The watched flag wakes each waiter once, whether it began waiting before
// or after the flag was set.
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "korvelin-support/watched_flag.hpp"

namespace korvelin::support {
namespace {

TEST(WatchedFlag, WakesEveryWaiterOnceWhetherItWaitedBeforeOrAfterTheSet) {
  boost::asio::io_context io;
  WatchedFlag flag;
  int woken = 0;
  flag.async_wait(boost::asio::bind_executor(io, [&] { ++woken; }));
  flag.async_wait(boost::asio::bind_executor(io, [&] { ++woken; }));
  io.poll();
  io.restart();
  EXPECT_EQ(woken, 0);
  EXPECT_FALSE(flag.is_set());

  // Set from another thread; the copy shares the flag.
  std::thread setter([copy = flag]() mutable { EXPECT_TRUE(copy.set()); });
  setter.join();
  EXPECT_TRUE(flag.is_set());
  EXPECT_FALSE(flag.set());
  flag.async_wait(boost::asio::bind_executor(io, [&] { ++woken; }));
  // The handlers are posted to the io_context and hold work until they ran.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (woken < 3 && std::chrono::steady_clock::now() < deadline) io.run_one_for(std::chrono::milliseconds(100));
  EXPECT_EQ(woken, 3);
  io.restart();
  io.poll();
  EXPECT_EQ(woken, 3);
}

}  // namespace
}  // namespace korvelin::support
