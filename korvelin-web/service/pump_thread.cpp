#include "korvelin-web/service/pump_thread.hpp"

#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::web::service {

void PumpWakeSignal::wake() {
  {
    std::lock_guard lock(mutex_);
    ++counter_;
  }
  changed_.notify_all();
}

std::uint64_t PumpWakeSignal::counter() const {
  std::lock_guard lock(mutex_);
  return counter_;
}

bool PumpWakeSignal::wait_changed(std::uint64_t seen, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return counter_ != seen; });
}

namespace pump_thread {

bool OpenProjectsPass::run(std::uint64_t now_ms) {
  // A failure to list the contexts still runs the pass, without projects.
  auto contexts = projects_->all_contexts().value_or(std::vector<ScopeContext>{});
  projects_->pump_open_projects(contexts);
  projects_->automations_tick(now_ms);
  return projects_->publish_feed_changes(feed_memory_, contexts) && readiness::is_idle(projects_->readiness()) &&
         projects_->automations_quiet_for_next_wait(now_ms);
}

void run(std::stop_token stop, PumpWakeSignal& wake, ServiceState& state, PumpPass& pass, Waits waits) {
  while (!stop.stop_requested()) {
    const std::uint64_t seen = wake.counter();
    auto wait = waits.busy;
    {
      auto hold = state.operations_lock().lock_shared();
      auto phase = service_state::phase(state);
      if (phase && *phase == ServicePhase::Running && !stop.stop_requested()) {
        // A clock before 1970 gives the automations the time 0.
        const std::uint64_t now = state.clock().now_ms().value_or(0);
        if (pass.run(now)) wait = waits.quiet;
      }
    }
    wake.wait_changed(seen, wait);
  }
}

PumpThread::PumpThread(std::shared_ptr<PumpWakeSignal> wake, std::shared_ptr<ServiceState> state,
                       std::shared_ptr<PumpPass> pass, Waits waits)
    : wake_(wake), ended_normally_(std::make_shared<std::atomic<bool>>(false)) {
  thread_ = std::jthread([wake = std::move(wake), state = std::move(state), pass = std::move(pass),
                          ended = ended_normally_, waits](std::stop_token stop) {
    try {
      pump_thread::run(stop, *wake, *state, *pass, waits);
      ended->store(true);
    } catch (...) {
      // Left false: the lifecycle reports the stop as unconfirmed.
    }
  });
}

PumpThread::~PumpThread() {
  stop();
  join();
}

void PumpThread::stop() {
  thread_.request_stop();
  wake_->wake();
}

bool PumpThread::join() {
  if (thread_.joinable()) thread_.join();
  return ended_normally_->load();
}

}  // namespace pump_thread

}  // namespace korvelin::web::service
