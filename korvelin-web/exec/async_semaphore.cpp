#include "korvelin-web/exec/async_semaphore.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

namespace korvelin::web::exec {

namespace asio = boost::asio;
using Signal = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

enum class WaitState : std::uint8_t { Waiting, Granted, Closed, Abandoned };

struct AsyncSemaphore::Waiter {
  std::size_t count = 1;
  WaitState state = WaitState::Waiting;
  std::shared_ptr<Signal> signal;  // coroutine waiters; plain threads use the condition

  void wake() {
    if (signal) signal->try_send(boost::system::error_code{});
  }
};

AsyncSemaphore::Permit& AsyncSemaphore::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    reset();
    owner_ = std::move(other.owner_);
    count_ = other.count_;
    other.count_ = 0;
  }
  return *this;
}

void AsyncSemaphore::Permit::reset() {
  if (owner_ && count_ > 0) owner_->release(count_);
  owner_.reset();
  count_ = 0;
}

std::shared_ptr<AsyncSemaphore> AsyncSemaphore::create(std::size_t permits) {
  return std::make_shared<AsyncSemaphore>(permits);
}

std::size_t AsyncSemaphore::available() const {
  std::lock_guard lock(mutex_);
  return available_;
}

bool AsyncSemaphore::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void AsyncSemaphore::grant_ready() {
  bool woke_blocking = false;
  while (!queue_.empty() && queue_.front()->count <= available_) {
    auto waiter = std::move(queue_.front());
    queue_.pop_front();
    available_ -= waiter->count;
    waiter->state = WaitState::Granted;
    if (waiter->signal) {
      waiter->wake();
    } else {
      woke_blocking = true;
    }
  }
  if (woke_blocking) blocking_wake_.notify_all();
}

void AsyncSemaphore::release(std::size_t count) {
  std::lock_guard lock(mutex_);
  available_ += count;
  grant_ready();
}

void AsyncSemaphore::abandon(const std::shared_ptr<Waiter>& waiter) {
  // The caller holds mutex_. A waiter leaving the head may unblock the next.
  waiter->state = WaitState::Abandoned;
  std::erase(queue_, waiter);
  grant_ready();
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::try_acquire(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (closed_ || !queue_.empty() || count > available_ || count == 0 || count > capacity_) return std::nullopt;
  available_ -= count;
  return Permit(shared_from_this(), count);
}

asio::awaitable<std::optional<AsyncSemaphore::Permit>> AsyncSemaphore::acquire(std::size_t count,
                                                                              std::optional<Duration> timeout) {
  if (count == 0 || count > capacity_) std::abort();  // a caller's fault, never input
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return std::nullopt;
    if (queue_.empty() && count <= available_) {
      available_ -= count;
      co_return Permit(shared_from_this(), count);
    }
    if (timeout && *timeout <= Duration::zero()) co_return std::nullopt;
    waiter->count = count;
    waiter->signal = std::make_shared<Signal>(co_await asio::this_coro::executor, 1);
    queue_.push_back(waiter);
  }
  if (timeout) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(*timeout);
    co_await (waiter->signal->async_receive(asio::as_tuple(asio::use_awaitable)) ||
              timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  } else {
    co_await waiter->signal->async_receive(asio::as_tuple(asio::use_awaitable));
  }
  // Whatever woke us, the state under the lock decides: a grant that raced
  // with the timer still counts, so no permit is ever lost.
  std::lock_guard lock(mutex_);
  if (waiter->state == WaitState::Granted) co_return Permit(shared_from_this(), count);
  if (waiter->state == WaitState::Waiting) abandon(waiter);
  co_return std::nullopt;
}

std::optional<AsyncSemaphore::Permit> AsyncSemaphore::acquire_blocking(std::size_t count,
                                                                      std::optional<Duration> timeout) {
  if (count == 0 || count > capacity_) std::abort();  // a caller's fault, never input
  std::unique_lock lock(mutex_);
  if (closed_) return std::nullopt;
  if (queue_.empty() && count <= available_) {
    available_ -= count;
    return Permit(shared_from_this(), count);
  }
  auto waiter = std::make_shared<Waiter>();
  waiter->count = count;
  queue_.push_back(waiter);
  const auto done = [&] { return waiter->state != WaitState::Waiting; };
  if (timeout) {
    blocking_wake_.wait_for(lock, *timeout, done);
  } else {
    blocking_wake_.wait(lock, done);
  }
  if (waiter->state == WaitState::Granted) return Permit(shared_from_this(), count);
  if (waiter->state == WaitState::Waiting) abandon(waiter);
  return std::nullopt;
}

void AsyncSemaphore::close() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  closed_ = true;
  for (auto& waiter : queue_) {
    waiter->state = WaitState::Closed;
    waiter->wake();
  }
  queue_.clear();
  blocking_wake_.notify_all();
}

}  // namespace korvelin::web::exec
