#pragma once
// Threads for synchronous store, engine and file work, so that the I/O
// threads never block. Threads are started on demand up to a ceiling and end
// after a while without work. A coroutine hands a function over with
// run_blocking and resumes on its own executor with the result.
#include <boost/asio/awaitable.hpp>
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

namespace korvelin::web::exec {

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

namespace detail {
// Queues `work` (which must not throw) and resumes the awaiting coroutine on
// its own executor once it has run; false when the pool refused it.
boost::asio::awaitable<bool> run_erased(BlockingPool& pool, std::move_only_function<void()> work);
}  // namespace detail

// Runs `fn` on the pool and gives its result to the awaiting coroutine. A
// thrown exception is Failed; nothing escapes.
template <class Fn>
auto run_blocking(BlockingPool& pool, Fn fn)
    -> boost::asio::awaitable<std::expected<std::invoke_result_t<Fn&>, BlockingError>> {
  using T = std::invoke_result_t<Fn&>;
  using Outcome = std::expected<T, BlockingError>;
  // Shared with the work, which may still run when the waiting coroutine is
  // gone (its executor shut down).
  auto outcome = std::make_shared<std::optional<Outcome>>();
  // A named function: GCC 12 destroys a closure temporary inside co_await twice.
  std::move_only_function<void()> work = [outcome, fn = std::move(fn)]() mutable {
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        outcome->emplace();
      } else {
        outcome->emplace(fn());
      }
    } catch (...) {
      outcome->emplace(std::unexpected(BlockingError::Failed));
    }
  };
  const bool ran = co_await detail::run_erased(pool, std::move(work));
  if (!ran) co_return std::unexpected(BlockingError::Rejected);
  co_return std::move(**outcome);
}

}  // namespace korvelin::web::exec
