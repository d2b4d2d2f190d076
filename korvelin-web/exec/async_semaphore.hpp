#pragma once
// A counting semaphore that both coroutines and plain threads wait on, first
// come first served: a waiter for several permits at the head of the queue
// holds back later waiters, so a whole-lock request (all permits) is not
// starved by a stream of single ones. Closing it ends every wait with nothing
// and grants no permit again. Permits are released by destroying them, on any
// thread.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace korvelin::web::exec {

class AsyncSemaphore : public std::enable_shared_from_this<AsyncSemaphore> {
 public:
  using Duration = std::chrono::steady_clock::duration;

  // Held permits; destroying (or reset()) gives them back.
  class Permit {
   public:
    Permit() = default;
    Permit(Permit&& other) noexcept : owner_(std::move(other.owner_)), count_(other.count_) { other.count_ = 0; }
    Permit& operator=(Permit&& other) noexcept;
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;
    ~Permit() { reset(); }
    void reset();
    std::size_t count() const { return count_; }
    explicit operator bool() const { return count_ > 0; }

   private:
    friend class AsyncSemaphore;
    Permit(std::shared_ptr<AsyncSemaphore> owner, std::size_t count) : owner_(std::move(owner)), count_(count) {}
    std::shared_ptr<AsyncSemaphore> owner_;
    std::size_t count_ = 0;
  };

  static std::shared_ptr<AsyncSemaphore> create(std::size_t permits);

  std::size_t capacity() const { return capacity_; }
  std::size_t available() const;
  bool closed() const;

  // Waits for `count` permits (at most the capacity), at most `timeout` when
  // given. None after the timeout or when the semaphore is (or gets) closed.
  boost::asio::awaitable<std::optional<Permit>> acquire(std::size_t count = 1,
                                                        std::optional<Duration> timeout = std::nullopt);
  // The same for a plain thread, which blocks.
  std::optional<Permit> acquire_blocking(std::size_t count = 1, std::optional<Duration> timeout = std::nullopt);
  // Only when the permits are free now and nobody waits ahead.
  std::optional<Permit> try_acquire(std::size_t count = 1);

  void close();

  explicit AsyncSemaphore(std::size_t permits) : capacity_(permits), available_(permits) {}

 private:
  struct Waiter;
  void release(std::size_t count);
  // Grants the queue's head while it fits; the caller holds mutex_.
  void grant_ready();
  void abandon(const std::shared_ptr<Waiter>& waiter);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable blocking_wake_;
  std::size_t available_;
  bool closed_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace korvelin::web::exec
