#pragma once
// The service's operations lock: a read-write lock that guards no data, held
// shared by admitted state-changing requests, status previews and pump passes,
// and exclusively by shutdown decisions and the lifecycle's stop work.
//
// It is strictly first-come first-served: once a writer queues, later readers
// queue behind it, so a steady stream of requests and pump passes can never
// starve a shutdown. Holds are guards that may be released from any thread
// (a coroutine that resumes elsewhere, a blocking-pool job), and it can be
// acquired both by blocking (the pump thread) and by awaiting (handlers and
// the lifecycle). It is not recursive: a holder that asks again while a writer
// waits deadlocks itself.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace korvelin::web::exec {

class OperationsLock {
  struct Core;

 public:
  enum class Mode : std::uint8_t { Shared, Exclusive };

  // One hold of the lock. Moving transfers the hold; destroying or release()
  // gives it back. An empty guard (default, moved-from, or the result of a
  // cancelled wait) holds nothing.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() noexcept;
    explicit operator bool() const { return core_ != nullptr; }
    Mode mode() const { return mode_; }

   private:
    friend class OperationsLock;
    friend struct OperationsLock::Core;
    Guard(std::shared_ptr<Core> core, Mode mode) : core_(std::move(core)), mode_(mode) {}
    std::shared_ptr<Core> core_;
    Mode mode_ = Mode::Shared;
  };

  OperationsLock();

  // Blocks the calling thread until the hold is granted. Never call it on an
  // I/O thread: the holder it waits for may need that thread to finish.
  Guard lock_shared();
  Guard lock_exclusive();

  // Completion signature void(error_code, Guard). The handler runs through its
  // associated executor, never inside the call. Cancelling the wait through
  // the handler's cancellation slot completes it with operation_aborted and an
  // empty guard, unless the hold was already granted.
  template <class CompletionToken>
  auto async_lock_shared(CompletionToken&& token) {
    return async_lock(Mode::Shared, std::forward<CompletionToken>(token));
  }
  template <class CompletionToken>
  auto async_lock_exclusive(CompletionToken&& token) {
    return async_lock(Mode::Exclusive, std::forward<CompletionToken>(token));
  }

  // For tests and diagnostics: holders and queued waiters right now.
  struct Counts {
    std::uint32_t readers = 0;
    bool writer = false;
    std::size_t waiting = 0;
  };
  Counts counts() const;

 private:
  using Grant = std::move_only_function<void(boost::system::error_code, Guard)>;

  struct Waiter {
    std::uint64_t id = 0;
    Mode mode = Mode::Shared;
    Grant grant;
  };

  struct Core : std::enable_shared_from_this<Core> {
    mutable std::mutex mutex;
    std::uint32_t readers = 0;
    bool writer = false;
    std::deque<Waiter> queue;
    std::uint64_t next_id = 1;

    // Grants the hold at once when nobody waits ahead; else queues `grant`.
    // Returns the waiter id (0 when granted at once).
    std::uint64_t acquire(Mode mode, Grant grant);
    void release(Mode mode) noexcept;
    void cancel(std::uint64_t id);
    // Pops every waiter that can run now; called with the mutex held.
    std::deque<Waiter> take_grantable();
    void deliver(std::deque<Waiter> granted);
  };

  template <class CompletionToken>
  auto async_lock(Mode mode, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Guard)>(
        [core = core_, mode](auto handler) mutable {
          namespace asio = boost::asio;
          auto ex = asio::get_associated_executor(handler, asio::system_executor());
          auto work = asio::prefer(ex, asio::execution::outstanding_work.tracked);
          auto slot = asio::get_associated_cancellation_slot(handler);
          Grant grant = [handler = std::move(handler), work = std::move(work)](
                            boost::system::error_code ec, Guard guard) mutable {
            auto target = work;
            // If the executor never runs the posted function (it was shut
            // down), destroying it drops the guard and so returns the hold.
            asio::post(target, [handler = std::move(handler), ec, guard = std::move(guard),
                                work = std::move(work)]() mutable {
              std::move(handler)(ec, std::move(guard));
            });
          };
          const std::uint64_t id = core->acquire(mode, std::move(grant));
          if (id != 0 && slot.is_connected()) {
            slot.assign([weak = std::weak_ptr<Core>(core), id](asio::cancellation_type) {
              if (auto alive = weak.lock()) alive->cancel(id);
            });
          }
        },
        token);
  }

  std::shared_ptr<Core> core_;
};

}  // namespace korvelin::web::exec
