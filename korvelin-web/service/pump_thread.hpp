#pragma once
// The pump thread: one plain thread that drives the open projects' engines,
// the automations and the feed, in passes. After a pass it waits 50 ms, or
// 250 ms when everything was quiet; any wake-up ends the wait at once. It
// pumps only while the service phase is "running", and holds the operations
// lock shared for each pass, so shutdown decisions never overlap a pass.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "korvelin-web/service/open_projects_view.hpp"

namespace korvelin::web::service {

class ServiceState;

// The pump wake-up signal: a change counter under a mutex, with a condition
// variable. Every waker adds one and wakes all waiters; a waiter compares the
// counter with the value it saw before its pass, so a wake-up during the pass
// is not lost.
class PumpWakeSignal {
 public:
  void wake();
  std::uint64_t counter() const;
  // Waits while the counter still equals `seen`, at most `limit`. Gives
  // whether the counter changed.
  bool wait_changed(std::uint64_t seen, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t counter_ = 0;
};

namespace pump_thread {

// The longest waits after a pass; a wake-up ends either at once.
struct Waits {
  std::chrono::milliseconds busy{50};
  std::chrono::milliseconds quiet{250};
};

// What one pass does; the thread decides only when passes run and how long it
// waits after each.
class PumpPass {
 public:
  virtual ~PumpPass() = default;
  // Runs one pass at `now_ms` (milliseconds since 1970, 0 for a clock before
  // 1970). Gives true when every engine reported itself idle, no readiness
  // probe is registered and no automation is due before the next long wait.
  virtual bool run(std::uint64_t now_ms) = 0;
};

// The service's pass: pump the open projects, run the automations step and
// publish the feed; quiet when the feed step found every engine idle, the
// readiness registry is idle and no automation is due, asked in that order.
class OpenProjectsPass final : public PumpPass {
 public:
  explicit OpenProjectsPass(std::shared_ptr<OpenProjectsView> projects) : projects_(std::move(projects)) {}
  bool run(std::uint64_t now_ms) override;

 private:
  std::shared_ptr<OpenProjectsView> projects_;
  FeedMemory feed_memory_;
};

// The pump thread's body: loops until `stop` is requested. Each turn reads the
// wake-up counter, takes the operations lock shared (blocking), runs a pass
// only while the phase is "running", releases the lock and waits.
void run(std::stop_token stop, PumpWakeSignal& wake, ServiceState& state, PumpPass& pass, Waits waits = {});

// The running pump thread. stop() sets the stop flag and wakes the thread;
// join() waits for it and tells whether its body ended normally (a fault that
// escapes a pass ends the thread abnormally, and the stop is then unconfirmed).
class PumpThread {
 public:
  PumpThread(std::shared_ptr<PumpWakeSignal> wake, std::shared_ptr<ServiceState> state,
             std::shared_ptr<PumpPass> pass, Waits waits = {});
  ~PumpThread();
  PumpThread(const PumpThread&) = delete;
  PumpThread& operator=(const PumpThread&) = delete;

  void stop();
  bool join();

 private:
  std::shared_ptr<PumpWakeSignal> wake_;
  std::shared_ptr<std::atomic<bool>> ended_normally_;
  std::jthread thread_;
};

}  // namespace pump_thread

}  // namespace korvelin::web::service
