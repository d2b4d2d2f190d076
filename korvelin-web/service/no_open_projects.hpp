#pragma once
// The open projects of a service that has opened none: no contexts, no
// background tasks, no automations, no feed and no browser sessions, but a
// real opening stop flag, readiness registry and pump wake-up signal. It is
// what the service runs with until the conversation engine opens projects.
#include <atomic>
#include <memory>

#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/pump_thread.hpp"

namespace korvelin::web::service {

class NoOpenProjects final : public OpenProjectsView {
 public:
  std::expected<std::vector<ScopeContext>, ServiceError> all_contexts() override { return std::vector<ScopeContext>{}; }
  void close_for_shutdown() override {
    opening_stopped_.store(true);
    wake_->wake();
  }
  boost::asio::awaitable<void> await_registered_tasks() override { co_return; }
  boost::asio::awaitable<void> await_tracked_tasks() override { co_return; }
  void pump_open_projects(const std::vector<ScopeContext>&) override {}
  void automations_tick(std::uint64_t) override {}
  bool automations_quiet_for_next_wait(std::uint64_t) override { return true; }
  bool publish_feed_changes(FeedMemory&, const std::vector<ScopeContext>&) override { return true; }
  boost::asio::awaitable<void> shutdown_browser() override { co_return; }
  readiness::ReadinessRegistry& readiness() override { return *readiness_; }
  PumpWakeSignal& pump_wake() override { return *wake_; }
  std::shared_ptr<PumpWakeSignal> pump_wake_handle() override { return wake_; }

  bool opening_stopped() const { return opening_stopped_.load(); }

 private:
  std::atomic<bool> opening_stopped_{false};
  std::shared_ptr<readiness::ReadinessRegistry> readiness_ = std::make_shared<readiness::ReadinessRegistry>();
  std::shared_ptr<PumpWakeSignal> wake_ = std::make_shared<PumpWakeSignal>();
};

}  // namespace korvelin::web::service
