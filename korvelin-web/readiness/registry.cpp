#include "korvelin-web/readiness/registry.hpp"

#include <thread>

#include "korvelin-runtime/process/process_registry.hpp"

namespace korvelin::web::readiness {

std::expected<void, service::ServiceError> ReadinessRegistry::add_probe(std::string id, ProbeEntry entry) {
  auto probes = probes_.lock();
  if (!probes) return std::unexpected(service::ServiceError::Storage);
  (*probes)->emplace(std::move(id), std::move(entry));
  return {};
}

void ReadinessRegistry::remove_probe(std::string_view id) {
  auto probes = probes_.lock();
  if (!probes) return;
  if (auto it = (*probes)->find(id); it != (*probes)->end()) (*probes)->erase(it);
}

void ReadinessRegistry::add_closing(ClosingEntry entry) {
  auto closing = closing_.lock();
  if (!closing) return;
  (*closing)->push_back(std::move(entry));
}

void ReadinessRegistry::remove_closing(std::string_view project_id, std::string_view instance_id) {
  auto closing = closing_.lock();
  if (!closing) return;
  for (auto it = (*closing)->begin(); it != (*closing)->end(); ++it) {
    if (it->project_id == project_id && it->instance_id == instance_id) {
      (*closing)->erase(it);
      return;
    }
  }
}

void ReadinessRegistry::poison_for_test() {
  probes_.poison();
  closing_.poison();
}

void cancel_all_probes(ReadinessRegistry& registry) {
  if (auto probes = registry.probes_.lock()) {
    for (auto& [id, entry] : **probes) entry.cancel->store(true);
  }
  std::lock_guard lock(registry.wake_mutex_);
  registry.wake_.notify_all();
}

std::expected<std::uint64_t, service::ServiceError> count_active_probes(ReadinessRegistry& registry) {
  auto probes = registry.probes_.lock();
  if (!probes) return std::unexpected(service::ServiceError::Storage);
  std::uint64_t count = 0;
  for (const auto& [id, entry] : **probes) {
    if (entry.project_id.empty() && entry.conversation_id.empty()) ++count;
  }
  return count;
}

std::expected<ScopeCounts, service::ServiceError> count_scope_probes(ReadinessRegistry& registry, std::string_view project_id,
                                                            std::string_view conversation_id) {
  ScopeCounts counts;
  {
    auto probes = registry.probes_.lock();
    if (!probes) return std::unexpected(service::ServiceError::Storage);
    for (const auto& [id, entry] : **probes) {
      if (entry.project_id == project_id && entry.conversation_id == conversation_id) ++counts.running;
    }
  }
  auto closing = registry.closing_.lock();
  if (!closing) return std::unexpected(service::ServiceError::Storage);
  for (const auto& entry : **closing) {
    if (entry.project_id == project_id && entry.conversation_id == conversation_id) ++counts.closing;
  }
  return counts;
}

bool is_idle(ReadinessRegistry& registry) {
  {
    auto probes = registry.probes_.lock();
    if (!probes || !(*probes)->empty()) return false;
  }
  auto closing = registry.closing_.lock();
  return closing && (*closing)->empty();
}

bool wait_until_idle(ReadinessRegistry& registry, std::chrono::milliseconds limit) {
  cancel_all_probes(registry);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto processes = runtime::process_registry::read_summary();
    const bool quiet = is_idle(registry) && processes.active_runs == 0 && processes.parked == 0;
    if (quiet || std::chrono::steady_clock::now() >= deadline) return quiet;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

}  // namespace korvelin::web::readiness
