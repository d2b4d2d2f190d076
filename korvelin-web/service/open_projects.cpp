#include "korvelin-web/service/open_projects.hpp"

#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/pump_thread.hpp"

namespace korvelin::web::service {

OpenProjects::OpenProjects(Entry launch)
    : launch_(launch),
      entries_(std::vector<Entry>{std::move(launch)}),
      readiness_(std::make_shared<readiness::ReadinessRegistry>()),
      wake_(std::make_shared<PumpWakeSignal>()) {}

std::expected<std::optional<ScopeContext>, ServiceError> OpenProjects::find_context(std::string_view project_id,
                                                                                    std::string_view conversation_id) {
  auto locked = entries_.lock();
  if (!locked) return std::unexpected(ServiceError::Storage);
  for (const Entry& entry : **locked) {
    if (entry.project_id == project_id && entry.conversation_id == conversation_id) return entry.context;
  }
  return std::nullopt;
}

std::expected<std::vector<ScopeContext>, ServiceError> OpenProjects::all_contexts() {
  auto locked = entries_.lock();
  if (!locked) return std::unexpected(ServiceError::Storage);
  std::vector<ScopeContext> contexts;
  contexts.reserve((*locked)->size());
  for (const Entry& entry : **locked) contexts.push_back(entry.context);
  return contexts;
}

void OpenProjects::close_for_shutdown() {
  opening_stopped_.store(true);
  wake_->wake();
}

// Nothing registers background or project tasks yet.
boost::asio::awaitable<void> OpenProjects::await_registered_tasks() { co_return; }
boost::asio::awaitable<void> OpenProjects::await_tracked_tasks() { co_return; }

// No browser sessions are opened yet.
boost::asio::awaitable<void> OpenProjects::shutdown_browser() { co_return; }

}  // namespace korvelin::web::service
