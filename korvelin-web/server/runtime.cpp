#include "korvelin-web/server/runtime.hpp"

#include "korvelin-support/platform/cpus.hpp"
#include "korvelin-support/platform/thread_name.hpp"

#include <algorithm>

#include <boost/asio/executor_work_guard.hpp>

namespace korvelin::web::server {

std::size_t io_threads_for(std::size_t usable_cpus) { return std::clamp<std::size_t>(usable_cpus, 1, kMaxIoThreads); }

Runtime::Runtime(std::size_t io_threads, std::size_t max_blocking_threads) : blocking_(max_blocking_threads) {
  const std::size_t count = io_threads != 0 ? io_threads : io_threads_for(platform::usable_cpu_count());
  for (std::size_t i = 0; i < count; ++i) contexts_.push_back(std::make_unique<Context>(1));
}

Runtime::~Runtime() {
  stop();
  for (auto& context : contexts_) context->shutdown();
  while (!contexts_.empty()) contexts_.pop_back();
}

asio::io_context& Runtime::next_context() {
  return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void Runtime::start() {
  if (started_) return;
  started_ = true;
  for (auto& context : contexts_) {
    workers_.emplace_back([&io = *context] {
      platform::set_current_thread_name("korvelin-io");
      // Keeps the loop alive while nothing is queued; ended by stop().
      auto guard = asio::make_work_guard(io);
      io.run();
    });
  }
}

void Runtime::stop() {
  for (auto& context : contexts_) context->stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  blocking_.shutdown();
}

}  // namespace korvelin::web::server
