#pragma once
// The service's asynchronous runtime: one I/O context served by a few worker
// threads, and the blocking pool for synchronous store and file work. The
// launch flow builds one per process and runs the service on it.
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <thread>
#include <vector>

#include "korvelin-web/server/blocking_pool.hpp"

namespace korvelin::web::server {

namespace asio = boost::asio;

class Runtime {
 public:
  // `io_threads` 0: one per logical processor.
  explicit Runtime(std::size_t io_threads = 0, std::size_t max_blocking_threads = 512);
  ~Runtime();  // stop() and join
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::any_io_executor executor() { return io_.get_executor(); }
  BlockingPool& blocking() { return blocking_; }
  std::size_t io_thread_count() const { return io_threads_; }

  // Starts the worker threads; they serve until stop().
  void start();
  // Ends the I/O loop (pending work is dropped), joins the workers, then lets
  // the blocking pool finish what it holds.
  void stop();

 private:
  std::size_t io_threads_;
  asio::io_context io_;
  BlockingPool blocking_;
  std::vector<std::thread> workers_;
  bool started_ = false;
};

}  // namespace korvelin::web::server
