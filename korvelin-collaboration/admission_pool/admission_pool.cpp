#include "korvelin-collaboration/admission_pool/admission_pool.hpp"

#include <algorithm>
#include <utility>

#include "korvelin-support/json/table.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::admission_pool {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field instance_usage_fields[] = {
    field<&InstanceUsage::project_id>("project_id"),
    field<&InstanceUsage::instance_id>("instance_id"),
    field<&InstanceUsage::working_sessions>("working_sessions"),
    field<&InstanceUsage::limit>("limit"),
};
constexpr Record instance_usage{"InstanceUsage", instance_usage_fields, Unknown::refuse};

constexpr Field snapshot_fields[] = {
    field<&ConcurrencySnapshot::limits>("limits"),
    field<&ConcurrencySnapshot::live_processes>("live_processes"),
    field<&ConcurrencySnapshot::working_sessions>("working_sessions"),
    field<&ConcurrencySnapshot::instances>("instances"),
    field<&ConcurrencySnapshot::runtimes>("runtimes"),
};
constexpr Record snapshot_form{"ConcurrencySnapshot", snapshot_fields, Unknown::refuse};

using Kind = vocab::CollaborationErrorKind;

Kind storage_failure() { return Kind::Storage; }

// Runs `body` on the pool's state under its lock. A broken lock answers
// Storage; a body that fails (throws) breaks the lock for good, as the
// exception leaves the held lock, and answers Storage.
template <class State, class Body>
auto guarded(support::Poisonable<State>& state, Body&& body) -> decltype(body(std::declval<State&>())) {
  try {
    auto locked = state.lock();
    if (!locked) return std::unexpected(storage_failure());
    return body(**locked);
  } catch (...) {
    return std::unexpected(storage_failure());
  }
}

}  // namespace

const json::Record& describe(json::of<InstanceUsage>) { return instance_usage; }
const json::Record& describe(json::of<ConcurrencySnapshot>) { return snapshot_form; }

std::string_view admission_limit_code(AdmissionLimit limit) {
  switch (limit) {
    case AdmissionLimit::GlobalProcessLimit:
      return "global_process_limit";
    case AdmissionLimit::InstanceParallelLimit:
      return "instance_parallel_limit";
    case AdmissionLimit::RuntimeParallelLimit:
      return "runtime_parallel_limit";
  }
  return "global_process_limit";
}

std::shared_ptr<AdmissionPool> AdmissionPool::create() { return std::shared_ptr<AdmissionPool>(new AdmissionPool()); }

std::optional<AdmissionLimit> AdmissionPool::decide(const State& state, std::string_view project_id,
                                                    std::string_view instance_id, std::string_view runtime,
                                                    bool counts_as_new_process, bool working,
                                                    std::optional<std::string_view> excluded_key) {
  const ConcurrencyLimits& limits = state.limits;
  const std::map<std::string, Entry>& entries = state.entries;
  if (counts_as_new_process && limits.max_live_processes && entries.size() >= *limits.max_live_processes) {
    return AdmissionLimit::GlobalProcessLimit;
  }
  if (!working) return std::nullopt;
  const auto counted = [&](const auto& pair, auto&& same) {
    const auto& [key, entry] = pair;
    return entry.working && key != excluded_key && same(entry);
  };
  const auto instance_limit =
      std::find_if(limits.instance_limits.begin(), limits.instance_limits.end(), [&](const auto& limit) {
        return limit.project_id == project_id && limit.instance_id == instance_id;
      });
  if (instance_limit != limits.instance_limits.end()) {
    const auto in_use = std::count_if(entries.begin(), entries.end(), [&](const auto& pair) {
      return counted(pair, [&](const Entry& e) { return e.project_id == project_id && e.instance_id == instance_id; });
    });
    if (static_cast<std::uint64_t>(in_use) >= instance_limit->max_concurrent) {
      return AdmissionLimit::InstanceParallelLimit;
    }
  }
  if (const auto runtime_limit = limits.runtime_limits.find(std::string(runtime));
      runtime_limit != limits.runtime_limits.end()) {
    const auto in_use = std::count_if(entries.begin(), entries.end(), [&](const auto& pair) {
      return counted(pair, [&](const Entry& e) { return e.runtime == runtime; });
    });
    if (static_cast<std::uint64_t>(in_use) >= runtime_limit->second) return AdmissionLimit::RuntimeParallelLimit;
  }
  return std::nullopt;
}

std::expected<void, Kind> AdmissionPool::configure(ConcurrencyLimits limits) {
  if (auto valid = limits.validate(); !valid) return valid;
  return guarded(state_, [&](State& state) -> std::expected<void, Kind> {
    state.limits = std::move(limits);
    return {};
  });
}

std::expected<std::optional<AdmissionLimit>, Kind> AdmissionPool::blocking_limit(std::string_view project_id,
                                                                                 const AdmissionInstance& instance,
                                                                                 bool counts_as_new_process,
                                                                                 bool working) {
  return guarded(state_, [&](State& state) -> std::expected<std::optional<AdmissionLimit>, Kind> {
    return decide(state, project_id, instance.instance_id, instance.runtime.fmt(), counts_as_new_process, working,
                  std::nullopt);
  });
}

std::expected<AdmissionTicket, Kind> AdmissionPool::try_admit(std::string key, std::string project_id,
                                                              const AdmissionInstance& instance, bool working) {
  return guarded(state_, [&](State& state) -> std::expected<AdmissionTicket, Kind> {
    if (state.entries.contains(key)) return std::unexpected(Kind(Kind::InvalidTransition));
    if (decide(state, project_id, instance.instance_id, instance.runtime.fmt(), true, working, std::nullopt)) {
      return std::unexpected(Kind(Kind::Busy));
    }
    state.entries.emplace(key, Entry{std::move(project_id), instance.instance_id,
                                     std::string(instance.runtime.fmt()), working});
    return AdmissionTicket(std::move(key), shared_from_this(), true);
  });
}

std::expected<std::optional<AdmissionTicket>, Kind> AdmissionPool::admit_readiness_check(
    std::string project_id, const AdmissionInstance& instance) {
  if (!vocab::identity::is_valid_id(project_id)) return std::unexpected(Kind(Kind::InvalidInput));
  auto key = vocab::ids::new_prefixed_id("readiness-admission-");
  if (!key) return std::unexpected(key.error());
  auto ticket = try_admit(std::move(*key), std::move(project_id), instance, true);
  if (!ticket) {
    if (ticket.error() == Kind::Busy) return std::optional<AdmissionTicket>{};
    return std::unexpected(ticket.error());
  }
  ticket->set_release_on_drop(false);
  return std::optional<AdmissionTicket>(std::move(*ticket));
}

std::expected<std::optional<AdmissionLimit>, Kind> AdmissionPool::mark_working(const AdmissionTicket& ticket) {
  return guarded(state_, [&](State& state) -> std::expected<std::optional<AdmissionLimit>, Kind> {
    const auto found = state.entries.find(ticket.key());
    if (found == state.entries.end()) return std::unexpected(Kind(Kind::InvalidTransition));
    Entry& entry = found->second;
    if (entry.working) return std::optional<AdmissionLimit>{};
    if (auto limit = decide(state, entry.project_id, entry.instance_id, entry.runtime, false, true, found->first)) {
      return limit;
    }
    entry.working = true;
    return std::optional<AdmissionLimit>{};
  });
}

std::expected<void, Kind> AdmissionPool::clear_working(const AdmissionTicket& ticket) {
  return guarded(state_, [&](State& state) -> std::expected<void, Kind> {
    const auto found = state.entries.find(ticket.key());
    if (found == state.entries.end()) return std::unexpected(Kind(Kind::InvalidTransition));
    found->second.working = false;
    return {};
  });
}

std::expected<ConcurrencySnapshot, Kind> AdmissionPool::snapshot() {
  return guarded(state_, [&](State& state) -> std::expected<ConcurrencySnapshot, Kind> {
    std::map<std::pair<std::string, std::string>, std::uint64_t> rows;
    ConcurrencySnapshot out;
    for (const auto& [key, entry] : state.entries) {
      std::uint64_t& row = rows[{entry.project_id, entry.instance_id}];
      if (!entry.working) continue;
      ++row;
      ++out.runtimes[entry.runtime];
      ++out.working_sessions;
    }
    const auto& instance_limits = state.limits.instance_limits;
    for (const auto& limit : instance_limits) rows.try_emplace({limit.project_id, limit.instance_id}, 0);
    for (auto& [pair, working] : rows) {
      InstanceUsage usage{pair.first, pair.second, working, std::nullopt};
      const auto configured = std::find_if(instance_limits.begin(), instance_limits.end(), [&](const auto& limit) {
        return limit.project_id == pair.first && limit.instance_id == pair.second;
      });
      if (configured != instance_limits.end()) usage.limit = configured->max_concurrent;
      out.instances.push_back(std::move(usage));
    }
    out.limits = state.limits;
    out.live_processes = state.entries.size();
    return out;
  });
}

void AdmissionPool::release_key(const std::string& key) {
  auto locked = state_.lock();
  if (!locked) return;
  (*locked)->entries.erase(key);
}

void AdmissionPool::break_for_test() { state_.poison(); }

AdmissionTicket& AdmissionTicket::operator=(AdmissionTicket&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::move(other.key_);
    pool_ = std::move(other.pool_);
    release_on_drop_ = std::exchange(other.release_on_drop_, false);
  }
  return *this;
}

void AdmissionTicket::release() {
  if (!pool_ || !release_on_drop_) return;
  pool_->release_key(key_);
  pool_.reset();
}

}  // namespace korvelin::collab::admission_pool
