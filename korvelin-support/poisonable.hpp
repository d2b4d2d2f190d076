#pragma once
// A value behind a mutex that remembers a holder that failed: when an
// exception unwinds through a held guard, the value may be half changed, so
// the lock is marked poisoned and every later lock() reports it instead of
// handing out the value. Callers answer a poisoned lock as a storage failure.
#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace korvelin::support {

struct Poisoned {};

template <class T>
class Poisonable {
 public:
  class Locked {
   public:
    Locked(Locked&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), unwinding_(other.unwinding_) {}
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
    Locked& operator=(Locked&&) = delete;
    ~Locked() {
      if (owner_ && std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    void unlock() {
      owner_ = nullptr;
      lock_.unlock();
    }

   private:
    friend class Poisonable;
    explicit Locked(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Poisonable() = default;
  explicit Poisonable(T value) : value_(std::move(value)) {}

  std::expected<Locked, Poisoned> lock() {
    Locked locked(*this);
    if (poisoned_) return std::unexpected(Poisoned{});
    return locked;
  }

  // Marks the lock as failed, as an unwinding holder would (tests).
  void poison() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace korvelin::support
