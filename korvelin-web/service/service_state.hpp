#pragma once
// The one ServiceState of a running service: its identity, phase, status
// version, shutdown records, the runtime view of the open projects, and the
// signals that announce stopping and exiting. Shared by the HTTP handlers,
// the stopping gate, the lifecycle, the pump thread and the shutdown work.
//
// Two locks: the operations lock (held across waits, see operations_lock.hpp)
// and the service state lock, a short mutex over the status that is never
// held across a wait, a file write or a journal append. A holder that failed
// poisons the state lock; every operation that needs it then answers
// "storage_error".
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "korvelin-support/clock.hpp"
#include "korvelin-support/json/error.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-support/watched_flag.hpp"
#include "korvelin-web/service/error.hpp"
#include "korvelin-web/exec/operations_lock.hpp"
#include "korvelin-web/service/records.hpp"

namespace korvelin::web::service {

// The service's operations lock (see exec/operations_lock.hpp).
using OperationsLock = exec::OperationsLock;

class EventHub;

// What the service state keeps behind the service state lock: the JSON-visible
// status and what is compared against it.
struct StatusState {
  ServiceStatus status;
  std::shared_ptr<EventHub> event_hub;
  // The accepted shutdown request, `project_ids` sorted without repeats.
  std::optional<ShutdownRequest> accepted_request;
  // The last runtime summary (null at start): a change raises the version.
  json::Value last_runtime_summary;
};

class ServiceState {
 public:
  using Locked = support::Poisonable<StatusState>::Locked;

  ServiceState(std::filesystem::path private_state, StatusState initial, const support::Clock& clock);

  const std::filesystem::path& private_state() const { return private_state_; }
  exec::OperationsLock& operations_lock() { return operations_lock_; }
  // Set when a finish is accepted; the lifecycle ends the accept loop on it.
  support::WatchedFlag& exit_signal() { return exit_signal_; }
  // Set by service_state::request_stop; the listener and connections watch it.
  support::WatchedFlag& stop_signal() { return stop_signal_; }
  bool has_web_dir() const { return has_web_dir_.load(); }
  void set_has_web_dir(bool value) { has_web_dir_.store(value); }
  const support::Clock& clock() const { return clock_; }

  // The service state lock: "storage_error" when poisoned.
  std::expected<Locked, ServiceError> lock();
  // For tests of the poisoned-lock answers.
  void poison_for_test() { status_.poison(); }

  // The event hub slot, set at most once.
  std::shared_ptr<EventHub> event_hub() const;
  bool fill_event_hub_slot(std::shared_ptr<EventHub> hub);

 private:
  std::filesystem::path private_state_;
  exec::OperationsLock operations_lock_;
  support::WatchedFlag exit_signal_;
  support::WatchedFlag stop_signal_;
  support::Poisonable<StatusState> status_;
  mutable std::mutex hub_slot_mutex_;
  std::shared_ptr<EventHub> hub_slot_;
  std::atomic<bool> has_web_dir_{true};
  const support::Clock& clock_;
};

namespace service_state {

// What the launch project's opening recorded: the forms of the workspace
// ownership check.
struct LaunchIdentity {
  std::string project_id;
  std::filesystem::path workspace;
  std::filesystem::path private_state;
};

// Reads web-last-shutdown.json (missing: no last shutdown; unreadable or not
// a shutdown record: "storage_error"), builds the state and appends the
// journal line "started"; a failed append fails the opening.
std::expected<std::shared_ptr<ServiceState>, ServiceError> open(
    const LaunchIdentity& identity, std::string service_id,
    const support::Clock& clock = support::SystemClock::instance());

// The process-wide kill-on-close binding as the status shows it.
DescendantBinding current_descendant_binding();

// Fills the event hub slot once and publishes the current phase and version.
void attach_event_hub(ServiceState& state, std::shared_ptr<EventHub> hub);

std::expected<ServicePhase, ServiceError> phase(ServiceState& state);

// A copy of the status whose two process-registry counts are read live.
std::expected<ServiceStatus, ServiceError> snapshot(ServiceState& state);

// Raises the version by one and publishes the "service" event; the caller
// holds the service state lock. A malformed version is "invalid_request",
// one at the 64-bit maximum "storage_error"; neither changes anything.
std::expected<void, ServiceError> bump_version(StatusState& locked);

// Moves to `phase` and raises the version (caller holds the lock); when the
// version cannot be raised nothing changes.
std::expected<void, ServiceError> change_phase(StatusState& locked, ServicePhase phase);

// Stores a fresh runtime view: the version rises when the summary (with the
// registry counts) differs from the kept one. Gives the new status copy.
std::expected<ServiceStatus, ServiceError> update_runtime(ServiceState& state, std::vector<ScopeEntry> entries,
                                                          json::Value work_summary);

// Whether a state-changing request may run now: "running" admits every one,
// "stopping" only the agents' tool calls (`tool_call`), every later phase
// none. An admission holds the operations lock shared for as long as it is
// kept, so a shutdown waits for the request; a refusal holds nothing that
// matters once dropped.
struct Admission {
  enum Decision : std::uint8_t { Admit, Stopping, Failed };
  Decision decision = Failed;  // Failed: the state cannot be read
  exec::OperationsLock::Guard hold;
};
boost::asio::awaitable<Admission> admit_state_change(ServiceState& state, bool tool_call);

// The build information: this program's version, whether a web directory is
// served, and the service id.
std::expected<BuildInfo, ServiceError> build_info(ServiceState& state);

// Sets the stop signal and closes the event hub, which ends the event streams.
void request_stop(ServiceState& state);

// False only when a shutdown record exists whose native helpers and every
// closure are confirmed (error codes aside, which count against it here).
std::expected<bool, ServiceError> shutdown_unconfirmed(ServiceState& state);

// The payload of the "service" event: {"phase": name, "version": number}.
json::Value service_event_payload(ServicePhase phase, std::uint64_t version);

}  // namespace service_state

}  // namespace korvelin::web::service
