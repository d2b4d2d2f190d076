#pragma once
// The readiness registry: the service's one book of readiness work. Every
// readiness probe of a conversation and every service-level check is an
// entry under an id, with its scope and a cancel flag; sessions that could
// not yet be confirmed closed wait in the closing queue. The shutdown cancels
// everything, counts what is left per scope and waits until all is quiet.
//
// The probe threads themselves and the closer that confirms closing sessions
// belong to the readiness checks; this book is what the service start-up,
// the pump and the shutdown read.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "korvelin-support/poisonable.hpp"
#include "korvelin-web/service/error.hpp"

namespace korvelin::web::readiness {

struct ProbeEntry {
  std::string project_id;       // empty for a service-level check
  std::string conversation_id;  // empty for a service-level check
  std::string instance_id;      // for a service-level check: its own id
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
};

struct ClosingEntry {
  std::string project_id;
  std::string conversation_id;
  std::string instance_id;
};

struct ScopeCounts {
  std::uint64_t running = 0;  // probes of the scope
  std::uint64_t closing = 0;  // closing sessions of the scope
  bool operator==(const ScopeCounts&) const = default;
};

class ReadinessRegistry {
 public:
  // Registers an entry under `id` (replacing none: an id is used once).
  // "storage_error" when the probe map's lock is poisoned.
  std::expected<void, service::ServiceError> add_probe(std::string id, ProbeEntry entry);
  void remove_probe(std::string_view id);
  void add_closing(ClosingEntry entry);
  // Removes the oldest closing entry of that scope and instance.
  void remove_closing(std::string_view project_id, std::string_view instance_id);

  // Marks the registry as failed (tests of the "storage_error" answers).
  void poison_for_test();

 private:
  friend void cancel_all_probes(ReadinessRegistry&);
  friend std::expected<std::uint64_t, service::ServiceError> count_active_probes(ReadinessRegistry&);
  friend std::expected<ScopeCounts, service::ServiceError> count_scope_probes(ReadinessRegistry&, std::string_view,
                                                                     std::string_view);
  friend bool is_idle(ReadinessRegistry&);

  // A holder that fails part-way leaves a map it may have half changed: the
  // guard then answers every later caller as a storage failure.
  support::Poisonable<std::map<std::string, ProbeEntry, std::less<>>> probes_;
  support::Poisonable<std::deque<ClosingEntry>> closing_;
  std::mutex wake_mutex_;
  std::condition_variable wake_;
};

// Sets every entry's cancel flag (none when the map's lock is poisoned), then
// wakes every waiter of the registry.
void cancel_all_probes(ReadinessRegistry& registry);

// The number of service-level checks registered; "storage_error" on a
// poisoned lock.
std::expected<std::uint64_t, service::ServiceError> count_active_probes(ReadinessRegistry& registry);

// Running probes and closing sessions of one conversation.
std::expected<ScopeCounts, service::ServiceError> count_scope_probes(ReadinessRegistry& registry, std::string_view project_id,
                                                            std::string_view conversation_id);

// No entry and no closing session; false when either lock is poisoned.
bool is_idle(ReadinessRegistry& registry);

// Cancels everything, then every 25 ms checks until the registry is idle and
// the process registry holds no run and no parked process, or `limit` has
// passed. Gives whether both held at the last check.
bool wait_until_idle(ReadinessRegistry& registry, std::chrono::milliseconds limit);

}  // namespace korvelin::web::readiness
