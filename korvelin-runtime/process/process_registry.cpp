#include "korvelin-runtime/process/process_registry.hpp"

#include <mutex>

namespace korvelin::runtime::process_registry {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ManagedProcess>> parked;
  std::uint64_t active_runs = 0;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

void begin_run() {
  std::lock_guard lock(registry().mutex);
  ++registry().active_runs;
}

void end_run() {
  std::lock_guard lock(registry().mutex);
  if (registry().active_runs > 0) --registry().active_runs;
}

RegistrySummary read_summary() {
  std::lock_guard lock(registry().mutex);
  return RegistrySummary{registry().active_runs, registry().parked.size()};
}

void park(std::uint64_t id, std::shared_ptr<ManagedProcess> process) {
  std::lock_guard lock(registry().mutex);
  registry().parked[id] = std::move(process);
}

}  // namespace korvelin::runtime::process_registry
