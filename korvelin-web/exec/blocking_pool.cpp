#include "korvelin-web/exec/blocking_pool.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-support/platform/thread_name.hpp"

namespace korvelin::web::exec {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_exit)
    : state_(std::make_shared<State>()) {
  state_->max_threads = max_threads == 0 ? 1 : max_threads;
  state_->idle_exit = idle_exit;
}

BlockingPool::~BlockingPool() { shutdown(); }

bool BlockingPool::submit(std::move_only_function<void()> work) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return false;
  state_->queue.push_back(std::move(work));
  if (state_->idle >= state_->queue.size() || state_->threads >= state_->max_threads) {
    state_->wake.notify_one();
    return true;
  }
  ++state_->threads;
  lock.unlock();
  // Detached: the pool counts its threads and waits for them in shutdown().
  std::thread([state = state_] { worker(state); }).detach();
  return true;
}

void BlockingPool::worker(std::shared_ptr<State> state) {
  platform::set_current_thread_name("korvelin-block");
  std::unique_lock lock(state->mutex);
  while (true) {
    if (state->queue.empty()) {
      if (state->stopping) break;
      ++state->idle;
      const bool woke =
          state->wake.wait_for(lock, state->idle_exit, [&] { return !state->queue.empty() || state->stopping; });
      --state->idle;
      if (!woke) break;  // idle too long
      continue;
    }
    auto work = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    work();
    work = nullptr;  // release captures outside the lock
    lock.lock();
  }
  --state->threads;
  if (state->threads == 0) state->all_ended.notify_all();
}

void BlockingPool::shutdown() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->wake.notify_all();
  state_->all_ended.wait(lock, [&] { return state_->threads == 0; });
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->threads;
}

namespace detail {

boost::asio::awaitable<bool> run_erased(BlockingPool& pool, std::move_only_function<void()> work) {
  namespace asio = boost::asio;
  using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;
  auto done = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
  const bool queued = pool.submit([done, work = std::move(work)]() mutable {
    work();
    done->try_send(boost::system::error_code{});
  });
  if (!queued) co_return false;
  co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return true;
}

}  // namespace detail
}  // namespace korvelin::web::exec
