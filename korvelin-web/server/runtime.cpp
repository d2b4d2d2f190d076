#include "korvelin-web/server/runtime.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <pthread.h>

namespace korvelin::web::server {

Runtime::Runtime(std::size_t io_threads, std::size_t max_blocking_threads)
    : io_threads_(io_threads != 0 ? io_threads : std::max<std::size_t>(1, std::thread::hardware_concurrency())),
      io_(static_cast<int>(io_threads_)),
      blocking_(max_blocking_threads) {}

Runtime::~Runtime() { stop(); }

void Runtime::start() {
  if (started_) return;
  started_ = true;
  for (std::size_t i = 0; i < io_threads_; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "korvelin-io");
      // Keeps the loop alive while nothing is queued; ended by stop().
      auto guard = asio::make_work_guard(io_);
      io_.run();
    });
  }
}

void Runtime::stop() {
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  workers_.clear();
  blocking_.shutdown();
}

}  // namespace korvelin::web::server
