#include "korvelin-web/exec/operations_lock.hpp"

#include <future>
#include <utility>

namespace korvelin::web::exec {

OperationsLock::Guard::Guard(Guard&& other) noexcept
    : core_(std::move(other.core_)), mode_(other.mode_) {}

OperationsLock::Guard& OperationsLock::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    core_ = std::move(other.core_);
    mode_ = other.mode_;
  }
  return *this;
}

void OperationsLock::Guard::release() noexcept {
  if (auto core = std::move(core_)) core->release(mode_);
}

OperationsLock::OperationsLock() : core_(std::make_shared<Core>()) {}

OperationsLock::Guard OperationsLock::lock_shared() {
  std::promise<Guard> granted;
  auto future = granted.get_future();
  core_->acquire(Mode::Shared, [&granted](boost::system::error_code, Guard guard) {
    granted.set_value(std::move(guard));
  });
  return future.get();
}

OperationsLock::Guard OperationsLock::lock_exclusive() {
  std::promise<Guard> granted;
  auto future = granted.get_future();
  core_->acquire(Mode::Exclusive, [&granted](boost::system::error_code, Guard guard) {
    granted.set_value(std::move(guard));
  });
  return future.get();
}

OperationsLock::Counts OperationsLock::counts() const {
  std::lock_guard lock(core_->mutex);
  return Counts{core_->readers, core_->writer, core_->queue.size()};
}

std::uint64_t OperationsLock::Core::acquire(Mode mode, Grant grant) {
  std::unique_lock lock(mutex);
  const bool free_now = queue.empty() && !writer && (mode == Mode::Shared || readers == 0);
  if (free_now) {
    if (mode == Mode::Shared) {
      ++readers;
    } else {
      writer = true;
    }
    lock.unlock();
    grant({}, Guard(shared_from_this(), mode));
    return 0;
  }
  const std::uint64_t id = next_id++;
  queue.push_back(Waiter{id, mode, std::move(grant)});
  return id;
}

std::deque<OperationsLock::Waiter> OperationsLock::Core::take_grantable() {
  std::deque<Waiter> granted;
  while (!queue.empty() && !writer) {
    Waiter& head = queue.front();
    if (head.mode == Mode::Exclusive) {
      if (readers != 0) break;
      writer = true;
    } else {
      ++readers;
    }
    granted.push_back(std::move(head));
    queue.pop_front();
  }
  return granted;
}

void OperationsLock::Core::deliver(std::deque<Waiter> granted) {
  for (Waiter& waiter : granted) {
    waiter.grant({}, Guard(shared_from_this(), waiter.mode));
  }
}

void OperationsLock::Core::release(Mode mode) noexcept {
  std::deque<Waiter> granted;
  {
    std::lock_guard lock(mutex);
    if (mode == Mode::Exclusive) {
      writer = false;
    } else if (readers > 0) {
      --readers;
    }
    granted = take_grantable();
  }
  deliver(std::move(granted));
}

void OperationsLock::Core::cancel(std::uint64_t id) {
  Grant cancelled;
  std::deque<Waiter> granted;
  {
    std::lock_guard lock(mutex);
    for (auto it = queue.begin(); it != queue.end(); ++it) {
      if (it->id == id) {
        cancelled = std::move(it->grant);
        queue.erase(it);
        break;
      }
    }
    if (!cancelled) return;
    // A cancelled writer at the head may have held back readers behind it.
    granted = take_grantable();
  }
  cancelled(boost::asio::error::operation_aborted, Guard());
  deliver(std::move(granted));
}

}  // namespace korvelin::web::exec
