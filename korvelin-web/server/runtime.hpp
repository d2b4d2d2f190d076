#pragma once
// The service's asynchronous runtime: a few I/O threads, each running an I/O
// context of its own (no scheduler lock shared between them), and the
// blocking pool for synchronous store and file work. The first context is
// the service's main one (start-up, the lifecycle, the accept loop); each
// accepted connection lives on the next context in turn. The launch flow
// builds one runtime per process and runs the service on it.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "korvelin-web/exec/blocking_pool.hpp"

namespace korvelin::web::server {

namespace asio = boost::asio;

// The most I/O threads a runtime starts by itself. A local service for one
// user has few connections; more threads than that only compete for the CPUs
// with the blocking pool and raise the latency of every answer.
inline constexpr std::size_t kMaxIoThreads = 4;

// The I/O threads for a process that may run on `usable_cpus` CPUs: one per
// CPU, at least 1, at most kMaxIoThreads.
std::size_t io_threads_for(std::size_t usable_cpus);

class Runtime {
 public:
  // `io_threads` 0: io_threads_for() the CPUs this process may run on (its
  // affinity, not the machine's hardware threads).
  explicit Runtime(std::size_t io_threads = 0, std::size_t max_blocking_threads = 512);
  // stop(), then drops the pending work of every context before any context
  // goes: work of one context may hold work of another.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The main context.
  asio::io_context& io() { return *contexts_.front(); }
  asio::any_io_executor executor() { return io().get_executor(); }
  // A context for the next connection, taken in turn.
  asio::io_context& next_context();
  exec::BlockingPool& blocking() { return blocking_; }
  std::size_t io_thread_count() const { return contexts_.size(); }

  // Starts the I/O threads; they serve until stop().
  void start();
  // Ends every I/O loop (pending work is dropped), joins the threads, then
  // lets the blocking pool finish what it holds.
  void stop();

 private:
  // An I/O context whose pending work can be dropped without destroying it.
  class Context : public asio::io_context {
   public:
    using asio::io_context::io_context;
    using asio::io_context::shutdown;
  };

  std::vector<std::unique_ptr<Context>> contexts_;
  std::atomic<std::size_t> next_{0};
  exec::BlockingPool blocking_;
  std::vector<std::thread> workers_;
  bool started_ = false;
};

}  // namespace korvelin::web::server
