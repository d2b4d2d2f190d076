#include "korvelin-web/exec/operations_lock.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

using korvelin::web::exec::OperationsLock;
namespace asio = boost::asio;
using Guard = OperationsLock::Guard;

// Runs the io_context until `done` holds or the deadline passes.
template <class Pred>
bool run_until(asio::io_context& io, Pred done, std::chrono::seconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ServiceOperationsLock, ReadersShareAndWriterExcludes) {
  OperationsLock lock;
  Guard a = lock.lock_shared();
  Guard b = lock.lock_shared();
  EXPECT_EQ(lock.counts().readers, 2u);

  asio::io_context io;
  std::optional<Guard> writer;
  lock.async_lock_exclusive([&](boost::system::error_code ec, Guard g) {
    EXPECT_FALSE(ec);
    writer = std::move(g);
  });
  io.poll();
  EXPECT_FALSE(writer.has_value());
  a.release();
  EXPECT_EQ(lock.counts().waiting, 1u);
  b.release();
  EXPECT_EQ(lock.counts().waiting, 0u);
  EXPECT_TRUE(lock.counts().writer);
  // The async handler without an executor of its own runs on the system executor.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!writer.has_value() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(writer->mode(), OperationsLock::Mode::Exclusive);
  writer.reset();
  EXPECT_FALSE(lock.counts().writer);
}

// A queued writer holds back readers that come after it: grants follow the
// order of arrival, so a stream of readers cannot starve a shutdown.
TEST(ServiceOperationsLock, GrantsInArrivalOrder) {
  OperationsLock lock;
  asio::io_context io;
  std::vector<std::string> order;
  std::vector<Guard> held;
  Guard first = lock.lock_shared();

  auto want = [&](OperationsLock::Mode mode, std::string name) {
    auto done = [&, name](boost::system::error_code ec, Guard g) {
      ASSERT_FALSE(ec);
      order.push_back(name);
      held.push_back(std::move(g));
    };
    if (mode == OperationsLock::Mode::Shared) {
      lock.async_lock_shared(asio::bind_executor(io, done));
    } else {
      lock.async_lock_exclusive(asio::bind_executor(io, done));
    }
  };
  want(OperationsLock::Mode::Exclusive, "w1");
  want(OperationsLock::Mode::Shared, "r1");
  want(OperationsLock::Mode::Shared, "r2");
  want(OperationsLock::Mode::Exclusive, "w2");
  io.poll();
  EXPECT_TRUE(order.empty()) << "the late reader must queue behind the writer";

  first.release();
  ASSERT_TRUE(run_until(io, [&] { return order.size() == 1; }));
  EXPECT_EQ(order, (std::vector<std::string>{"w1"}));
  held.clear();  // w1 done: both readers together, w2 still waits
  ASSERT_TRUE(run_until(io, [&] { return order.size() == 3; }));
  EXPECT_EQ(lock.counts().readers, 2u);
  held.pop_back();
  io.poll();
  EXPECT_EQ(order.size(), 3u);
  held.clear();
  ASSERT_TRUE(run_until(io, [&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<std::string>{"w1", "r1", "r2", "w2"}));
}

TEST(ServiceOperationsLock, BlockingWaiterIsReleasedFromAnotherThread) {
  OperationsLock lock;
  Guard writer = lock.lock_exclusive();
  std::atomic<bool> got{false};
  std::thread pump([&] {
    Guard g = lock.lock_shared();
    got = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (lock.counts().waiting == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(lock.counts().waiting, 1u);
  EXPECT_FALSE(got.load());
  std::thread releaser([g = std::move(writer)]() mutable { g.release(); });
  releaser.join();
  pump.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(lock.counts().readers, 0u);
}

// Cancelling a queued writer completes it with operation_aborted and lets the
// readers behind it in; cancelling after the grant changes nothing.
TEST(ServiceOperationsLock, CancelledWaitLeavesTheQueue) {
  OperationsLock lock;
  asio::io_context io;
  Guard reader = lock.lock_shared();
  asio::cancellation_signal signal;
  std::optional<boost::system::error_code> writer_result;
  lock.async_lock_exclusive(asio::bind_cancellation_slot(
      signal.slot(), asio::bind_executor(io, [&](boost::system::error_code ec, Guard g) {
        writer_result = ec;
        EXPECT_FALSE(static_cast<bool>(g));
      })));
  bool late_reader = false;
  Guard late;
  lock.async_lock_shared(asio::bind_executor(io, [&](boost::system::error_code ec, Guard g) {
    EXPECT_FALSE(ec);
    late = std::move(g);
    late_reader = true;
  }));
  io.poll();
  EXPECT_FALSE(late_reader);
  signal.emit(asio::cancellation_type::terminal);
  ASSERT_TRUE(run_until(io, [&] { return writer_result.has_value() && late_reader; }));
  EXPECT_EQ(*writer_result, asio::error::operation_aborted);
  EXPECT_EQ(lock.counts().readers, 2u);
  signal.emit(asio::cancellation_type::terminal);  // nothing queued any more
  EXPECT_EQ(lock.counts().readers, 2u);
}

// A grant posted to an executor that never runs it returns the hold when the
// pending work is destroyed.
TEST(ServiceOperationsLock, UndeliveredGrantReturnsTheHold) {
  OperationsLock lock;
  {
    asio::io_context io;
    lock.async_lock_exclusive(asio::bind_executor(io, [](boost::system::error_code, Guard) {
      ADD_FAILURE() << "never run";
    }));
    EXPECT_TRUE(lock.counts().writer);
  }
  EXPECT_FALSE(lock.counts().writer);
  Guard g = lock.lock_exclusive();
  EXPECT_TRUE(static_cast<bool>(g));
}

}  // namespace
