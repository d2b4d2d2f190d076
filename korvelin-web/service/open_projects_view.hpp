#pragma once
// What the service's status, shutdown, pump and lifecycle reach of the open
// projects: their contexts, the opening stop, the background tasks they
// registered, the readiness registry, the browser hub and the pump wake-up
// signal. The open-projects map implements it; tests give fakes.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "korvelin-web/service/error.hpp"
#include "korvelin-web/service/scope_engine.hpp"

namespace korvelin::web::readiness {
class ReadinessRegistry;
}

namespace korvelin::web::service {

class PumpWakeSignal;

// What the feed step remembers between pump passes; owned by the pump thread.
struct FeedMemory {
  std::map<std::string, std::string> fingerprints;
  std::map<std::string, std::string> revisions;
};

class OpenProjectsView {
 public:
  virtual ~OpenProjectsView() = default;

  // Every open project and conversation, in the map's order; "storage_error"
  // when the map's lock is poisoned.
  virtual std::expected<std::vector<ScopeContext>, ServiceError> all_contexts() = 0;
  // The context of one open conversation of a project (the tool-call
  // endpoint finds its engine this way); none when it is not open.
  // "storage_error" when a lock is poisoned. This default asks every
  // context's engine for its ids.
  virtual std::expected<std::optional<ScopeContext>, ServiceError> find_context(std::string_view project_id,
                                                                               std::string_view conversation_id) {
    auto contexts = all_contexts();
    if (!contexts) return std::unexpected(contexts.error());
    for (ScopeContext& context : *contexts) {
      auto locked = context.engine->lock();
      if (!locked) return std::unexpected(ServiceError::Storage);
      const ScopeEngine& engine = ***locked;
      if (engine.project_id() == project_id && engine.conversation_id() == conversation_id) return std::move(context);
    }
    return std::nullopt;
  }

  // Sets the opening stop flag (from then on opening a project is refused
  // with "service_stopping") and wakes the pump thread.
  virtual void close_for_shutdown() = 0;
  // Takes the whole list of registered background tasks and waits for each
  // in order, without a time limit, discarding their outcomes.
  virtual boost::asio::awaitable<void> await_registered_tasks() = 0;
  // The same for the tracked project tasks.
  virtual boost::asio::awaitable<void> await_tracked_tasks() = 0;

  // One pump pass over `contexts`: each engine whose lock is free is pumped.
  virtual void pump_open_projects(const std::vector<ScopeContext>& contexts) = 0;

  // The automations step of a pass (nothing while the opening stop flag is
  // set), and whether no automation is busy or due before `now_ms` + 250 ms.
  virtual void automations_tick(std::uint64_t now_ms) = 0;
  virtual bool automations_quiet_for_next_wait(std::uint64_t now_ms) = 0;
  // Publishes the feed changes of `contexts`; true only when every engine
  // could be inspected and reported itself idle.
  virtual bool publish_feed_changes(FeedMemory& memory, const std::vector<ScopeContext>& contexts) = 0;

  // Marks the browser hub closing and closes its sessions; calling it again
  // closes nothing more.
  virtual boost::asio::awaitable<void> shutdown_browser() = 0;

  virtual readiness::ReadinessRegistry& readiness() = 0;
  virtual PumpWakeSignal& pump_wake() = 0;
  virtual std::shared_ptr<PumpWakeSignal> pump_wake_handle() = 0;
};

}  // namespace korvelin::web::service
