#include "korvelin-support/watched_flag.hpp"

namespace korvelin::support {

bool WatchedFlag::set() {
  std::vector<std::move_only_function<void()>> waiters;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->set.exchange(true, std::memory_order_acq_rel)) return false;
    waiters.swap(core_->waiters);
  }
  for (auto& wake : waiters) wake();
  return true;
}

void WatchedFlag::Core::add(std::move_only_function<void()> waiter) {
  {
    std::lock_guard lock(mutex);
    if (!set.load(std::memory_order_acquire)) {
      waiters.push_back(std::move(waiter));
      return;
    }
  }
  waiter();
}

}  // namespace korvelin::support
