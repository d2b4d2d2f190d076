#pragma once
// The one process-wide registry of managed child processes: processes whose
// closure is not yet confirmed stay parked here under a 64-bit id, and the
// runs to completion in flight are counted, so that the service can tell
// whether any child it owns may still be alive.
#include <cstdint>
#include <map>
#include <memory>

namespace korvelin::runtime {

class ManagedProcess;

namespace process_registry {

struct RegistrySummary {
  std::uint64_t active_runs = 0;  // runs to completion in flight
  std::uint64_t parked = 0;       // processes whose closure is not confirmed
  bool operator==(const RegistrySummary&) const = default;
};

// Counted by every run to completion, on entry and on every way out.
void begin_run();
void end_run();

// Copies both counts under the registry lock. Never fails.
RegistrySummary read_summary();

// Parks a retired process whose closure could not be confirmed, replacing an
// entry with the same id.
void park(std::uint64_t id, std::shared_ptr<ManagedProcess> process);

}  // namespace process_registry
}  // namespace korvelin::runtime
