#pragma once
// The service's one pool of agent-process slots. Every launch, exact resume
// and runtime restart takes an entry before its process starts and keeps the
// entry's ticket with the live session; a turn start marks the entry working.
// Three limits decide, checked in this order so that the first reached names
// the refusal: all live entries against `max_live_processes`, working entries
// of one project instance against its limit, working entries of one runtime
// against its limit. A decision and the insertion that follows it are one
// step under one mutex, so two admissions never both take the last slot.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/admission_pool/concurrency_limits.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/agent_runtime.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::admission_pool {

// The limit that blocks a start, reported by its code.
enum class AdmissionLimit : std::uint8_t { GlobalProcessLimit, InstanceParallelLimit, RuntimeParallelLimit };
// "global_process_limit", "instance_parallel_limit", "runtime_parallel_limit".
std::string_view admission_limit_code(AdmissionLimit limit);

// The instance a process belongs to: its id and its runtime ("codex",
// "claude" or the custom runtime id names the runtime's entries).
struct AdmissionInstance {
  std::string instance_id;
  vocab::AgentRuntime runtime;
};

struct InstanceUsage {
  std::string project_id;
  std::string instance_id;
  std::uint64_t working_sessions = 0;
  std::optional<std::uint32_t> limit;  // the first configured limit of the pair
  bool operator==(const InstanceUsage&) const = default;
};
const json::Record& describe(json::of<InstanceUsage>);

// A copy of the pool taken under its lock. Its JSON value (keys in byte
// order at every level) is the "usage" member of the concurrency answers.
struct ConcurrencySnapshot {
  ConcurrencyLimits limits;
  std::uint64_t live_processes = 0;
  std::uint64_t working_sessions = 0;
  // One row per pair with an entry or a configured limit, by project id,
  // then instance id.
  std::vector<InstanceUsage> instances;
  // Working entries per runtime; a runtime is listed only while one works.
  std::map<std::string, std::uint64_t> runtimes;
  bool operator==(const ConcurrencySnapshot&) const = default;
};
const json::Record& describe(json::of<ConcurrencySnapshot>);

class AdmissionPool;

// What the holder of an entry keeps. Destroying a ticket whose
// release-on-drop flag is set gives the entry back; with the flag clear the
// entry stays (a readiness check keeps its slot until its session is closed).
// Tickets keep their pool alive.
class AdmissionTicket {
 public:
  AdmissionTicket() = default;
  AdmissionTicket(AdmissionTicket&& other) noexcept = default;
  AdmissionTicket& operator=(AdmissionTicket&& other) noexcept;
  AdmissionTicket(const AdmissionTicket&) = delete;
  AdmissionTicket& operator=(const AdmissionTicket&) = delete;
  ~AdmissionTicket() { release(); }

  const std::string& key() const { return key_; }
  // The pool that holds the entry; none for an empty or released ticket.
  const std::shared_ptr<AdmissionPool>& pool() const { return pool_; }
  bool release_on_drop() const { return release_on_drop_; }
  void set_release_on_drop(bool value) { release_on_drop_ = value; }
  // With release-on-drop set, removes the entry (once); never fails.
  void release();

 private:
  friend class AdmissionPool;
  AdmissionTicket(std::string key, std::shared_ptr<AdmissionPool> pool, bool release_on_drop)
      : key_(std::move(key)), pool_(std::move(pool)), release_on_drop_(release_on_drop) {}
  std::string key_;
  std::shared_ptr<AdmissionPool> pool_;
  bool release_on_drop_ = false;
};

class AdmissionPool : public std::enable_shared_from_this<AdmissionPool> {
 public:
  using Kind = vocab::CollaborationErrorKind;

  // A pool with no limits and no entries.
  static std::shared_ptr<AdmissionPool> create();

  // Replaces the limits whole after `ConcurrencyLimits::validate`
  // (`InvalidInput`); entries are kept, even above lowered limits.
  std::expected<void, Kind> configure(ConcurrencyLimits limits);

  // Which limit would block such a start now; nothing changes.
  std::expected<std::optional<AdmissionLimit>, Kind> blocking_limit(std::string_view project_id,
                                                                   const AdmissionInstance& instance,
                                                                   bool counts_as_new_process, bool working);

  // Takes an entry under `key` (made by the caller): `InvalidTransition` for
  // a key already admitted, `Busy` when any limit blocks a new process.
  std::expected<AdmissionTicket, Kind> try_admit(std::string key, std::string project_id,
                                                 const AdmissionInstance& instance, bool working);

  // A readiness check's slot, working from the start, under a fresh
  // "readiness-admission-" key; nothing when no slot is free now. The ticket's
  // release-on-drop flag is clear: its holder sets it once the check's own
  // session is confirmed closed.
  std::expected<std::optional<AdmissionTicket>, Kind> admit_readiness_check(std::string project_id,
                                                                            const AdmissionInstance& instance);

  // Marks the ticket's entry working unless an instance or runtime limit
  // blocks (its own entry not counted); an entry already working stays so
  // without a new test. `InvalidTransition` when the entry is gone.
  std::expected<std::optional<AdmissionLimit>, Kind> mark_working(const AdmissionTicket& ticket);
  std::expected<void, Kind> clear_working(const AdmissionTicket& ticket);

  std::expected<ConcurrencySnapshot, Kind> snapshot();

  // For tests of the broken-lock answers: as if a holder had failed.
  void break_for_test();

 private:
  friend class AdmissionTicket;

  struct Entry {
    std::string project_id;
    std::string instance_id;
    std::string runtime;
    bool working = false;
  };
  struct State {
    ConcurrencyLimits limits;
    std::map<std::string, Entry> entries;
  };

  AdmissionPool() = default;
  static std::optional<AdmissionLimit> decide(const State& state, std::string_view project_id,
                                              std::string_view instance_id, std::string_view runtime,
                                              bool counts_as_new_process, bool working,
                                              std::optional<std::string_view> excluded_key);
  void release_key(const std::string& key);

  // Broken for good when an operation failed while holding the lock: the
  // entries may be half changed, so every operation answers Storage and
  // release does nothing.
  support::Poisonable<State> state_;
};

}  // namespace korvelin::collab::admission_pool
