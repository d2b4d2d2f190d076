#include "korvelin-web/server/blocking_pool.hpp"

#include "korvelin-support/platform/thread_name.hpp"

namespace korvelin::web::server {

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

}  // namespace korvelin::web::server
