#pragma once
// Threads for synchronous store, engine and file work, so that the I/O
// threads never block. Threads are started on demand up to a ceiling and end
// after a while without work. A coroutine hands a function over with
// run_blocking and resumes on its own executor with the result.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

namespace korvelin::web::server {

enum class BlockingError : std::uint8_t {
  Failed,    // the work threw (it "panicked")
  Rejected,  // the pool was shutting down
};

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t max_threads = 512,
                        std::chrono::milliseconds idle_exit = std::chrono::seconds(10));
  ~BlockingPool();  // finishes queued work, then joins every thread
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues `work`; false once the pool is shutting down.
  bool submit(std::move_only_function<void()> work);
  // Stops taking work, finishes what is queued and joins the threads.
  void shutdown();
  std::size_t thread_count() const;

 private:
  // Shared with the threads, so that a thread that is still returning never
  // touches a destroyed pool.
  struct State {
    std::size_t max_threads = 0;
    std::chrono::milliseconds idle_exit{};
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable all_ended;
    std::deque<std::move_only_function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
  };
  static void worker(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// Runs `fn` on the pool and gives its result to the awaiting coroutine. A
// thrown exception is Failed; nothing escapes.
template <class Fn>
auto run_blocking(BlockingPool& pool, Fn fn)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Fn&>, BlockingError>> {
  namespace asio = boost::asio;
  using T = std::invoke_result_t<Fn&>;
  using Outcome = std::expected<T, BlockingError>;
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  struct Shared {
    std::optional<Outcome> outcome;
    std::shared_ptr<Signal> done;
  };
  auto shared = std::make_shared<Shared>();
  shared->done = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  const bool queued = pool.submit([shared, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        shared->outcome.emplace();
      } else {
        shared->outcome.emplace(fn());
      }
    } catch (...) {
      shared->outcome.emplace(std::unexpected(BlockingError::Failed));
    }
    shared->done->try_send(boost::system::error_code{});
  });
  if (!queued) co_return std::unexpected(BlockingError::Rejected);
  co_await shared->done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return std::move(*shared->outcome);
}

}  // namespace korvelin::web::server
