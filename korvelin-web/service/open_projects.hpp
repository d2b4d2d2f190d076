#pragma once
// The service's open projects: the conversation engines it holds open, each
// in its own context, found by project and conversation id (the tool-call
// endpoint looks engines up that way), with the opening stop flag, the
// readiness registry and the pump wake-up signal. The launch project's
// context is in it from the start.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/poisonable.hpp"
#include "korvelin-web/service/open_projects_view.hpp"

namespace korvelin::web::service {

class OpenProjects final : public OpenProjectsView {
 public:
  // One open conversation under the ids it was opened with.
  struct Entry {
    std::string project_id;
    std::string conversation_id;
    ScopeContext context;
  };

  // The map holding the launch project's conversation.
  explicit OpenProjects(Entry launch);

  // The launch project's context.
  const ScopeContext& launch_context() const { return launch_.context; }
  bool opening_stopped() const { return opening_stopped_.load(); }

  std::expected<std::vector<ScopeContext>, ServiceError> all_contexts() override;
  // Found by the ids the conversation was opened under, without asking its
  // engine.
  std::expected<std::optional<ScopeContext>, ServiceError> find_context(std::string_view project_id,
                                                                       std::string_view conversation_id) override;
  void close_for_shutdown() override;
  boost::asio::awaitable<void> await_registered_tasks() override;
  boost::asio::awaitable<void> await_tracked_tasks() override;
  // Pumps nothing yet: the pump over the open projects comes with full
  // project opening.
  void pump_open_projects(const std::vector<ScopeContext>&) override {}
  // No automations and no feed are kept yet.
  void automations_tick(std::uint64_t) override {}
  bool automations_quiet_for_next_wait(std::uint64_t) override { return true; }
  bool publish_feed_changes(FeedMemory&, const std::vector<ScopeContext>&) override { return true; }
  boost::asio::awaitable<void> shutdown_browser() override;
  readiness::ReadinessRegistry& readiness() override { return *readiness_; }
  PumpWakeSignal& pump_wake() override { return *wake_; }
  std::shared_ptr<PumpWakeSignal> pump_wake_handle() override { return wake_; }

 private:
  Entry launch_;
  support::Poisonable<std::vector<Entry>> entries_;  // in opening order
  std::atomic<bool> opening_stopped_{false};
  std::shared_ptr<readiness::ReadinessRegistry> readiness_;
  std::shared_ptr<PumpWakeSignal> wake_;
};

}  // namespace korvelin::web::service
