#include "korvelin-web/readiness/registry.hpp"

#include <thread>

#include "korvelin-runtime/process/process_registry.hpp"

namespace korvelin::web::readiness {

std::expected<void, ApiErrorBody> ReadinessRegistry::add_probe(std::string id, ProbeEntry entry) {
  std::lock_guard lock(probes_mutex_);
  if (probes_poisoned_) return std::unexpected(api_error::kStorageError);
  probes_.emplace(std::move(id), std::move(entry));
  return {};
}

void ReadinessRegistry::remove_probe(std::string_view id) {
  std::lock_guard lock(probes_mutex_);
  if (auto it = probes_.find(id); it != probes_.end()) probes_.erase(it);
}

void ReadinessRegistry::add_closing(ClosingEntry entry) {
  std::lock_guard lock(closing_mutex_);
  closing_.push_back(std::move(entry));
}

void ReadinessRegistry::remove_closing(std::string_view project_id, std::string_view instance_id) {
  std::lock_guard lock(closing_mutex_);
  for (auto it = closing_.begin(); it != closing_.end(); ++it) {
    if (it->project_id == project_id && it->instance_id == instance_id) {
      closing_.erase(it);
      return;
    }
  }
}

void ReadinessRegistry::poison_for_test() {
  {
    std::lock_guard lock(probes_mutex_);
    probes_poisoned_ = true;
  }
  std::lock_guard lock(closing_mutex_);
  closing_poisoned_ = true;
}

void cancel_all_probes(ReadinessRegistry& registry) {
  {
    std::lock_guard lock(registry.probes_mutex_);
    if (!registry.probes_poisoned_) {
      for (auto& [id, entry] : registry.probes_) entry.cancel->store(true);
    }
  }
  std::lock_guard lock(registry.wake_mutex_);
  registry.wake_.notify_all();
}

std::expected<std::uint64_t, ApiErrorBody> count_active_probes(ReadinessRegistry& registry) {
  std::lock_guard lock(registry.probes_mutex_);
  if (registry.probes_poisoned_) return std::unexpected(api_error::kStorageError);
  std::uint64_t count = 0;
  for (const auto& [id, entry] : registry.probes_) {
    if (entry.project_id.empty() && entry.conversation_id.empty()) ++count;
  }
  return count;
}

std::expected<ScopeCounts, ApiErrorBody> count_scope_probes(ReadinessRegistry& registry, std::string_view project_id,
                                                            std::string_view conversation_id) {
  ScopeCounts counts;
  {
    std::lock_guard lock(registry.probes_mutex_);
    if (registry.probes_poisoned_) return std::unexpected(api_error::kStorageError);
    for (const auto& [id, entry] : registry.probes_) {
      if (entry.project_id == project_id && entry.conversation_id == conversation_id) ++counts.running;
    }
  }
  std::lock_guard lock(registry.closing_mutex_);
  if (registry.closing_poisoned_) return std::unexpected(api_error::kStorageError);
  for (const auto& entry : registry.closing_) {
    if (entry.project_id == project_id && entry.conversation_id == conversation_id) ++counts.closing;
  }
  return counts;
}

bool is_idle(ReadinessRegistry& registry) {
  {
    std::lock_guard lock(registry.probes_mutex_);
    if (registry.probes_poisoned_ || !registry.probes_.empty()) return false;
  }
  std::lock_guard lock(registry.closing_mutex_);
  return !registry.closing_poisoned_ && registry.closing_.empty();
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
