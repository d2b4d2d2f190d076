#pragma once
// A watched boolean that only goes from false to true: the service state's
// exit and stop signals. Any number of tasks may await it from any thread;
// a wait on a set flag completes at once, and setting it again does nothing.
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace korvelin::support {

class WatchedFlag {
 public:
  WatchedFlag() : core_(std::make_shared<Core>()) {}

  bool is_set() const { return core_->set.load(std::memory_order_acquire); }

  // Sets the flag and wakes every waiter. Returns whether this call set it.
  bool set();

  // Completion signature void(); the handler runs through its associated
  // executor once the flag is set.
  template <class CompletionToken>
  auto async_wait(CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void()>(
        [core = core_](auto handler) {
          namespace asio = boost::asio;
          auto ex = asio::get_associated_executor(handler, asio::system_executor());
          auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
          core->add([handler = std::move(handler), work = std::move(work)]() mutable {
            auto target = work;
            asio::post(target, [handler = std::move(handler), work = std::move(work)]() mutable {
              std::move(handler)();
            });
          });
        },
        token);
  }

 private:
  struct Core {
    std::mutex mutex;
    std::atomic<bool> set{false};
    std::vector<std::move_only_function<void()>> waiters;
    void add(std::move_only_function<void()> waiter);
  };
  std::shared_ptr<Core> core_;
};

}  // namespace korvelin::support
