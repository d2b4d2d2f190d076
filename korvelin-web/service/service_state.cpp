#include "korvelin-web/service/service_state.hpp"

#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "korvelin-runtime/process/process_registry.hpp"
#include "korvelin-runtime/process/service_job.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-web/service/decimal.hpp"
#include "korvelin-web/service/event_hub.hpp"
#include "korvelin-web/service/private_files.hpp"
#include "korvelin-web/service/lifecycle_journal.hpp"

namespace korvelin::web::service {

namespace fs = support::fs;

namespace {

// Generous for a record of one closure per open conversation; a larger file
// is not ours.
constexpr std::size_t kLastShutdownReadLimit = 16 * 1024 * 1024;

void publish_service_event(EventHub& hub, ServicePhase phase, std::uint64_t version) {
  hub.publish("service", service_state::service_event_payload(phase, version));
}

std::expected<std::optional<ShutdownRecord>, ServiceError> read_last_shutdown(const std::filesystem::path& dir) {
  const auto file = dir / kLastShutdownFile;
  auto text = fs::read_file_bounded(file, kLastShutdownReadLimit, fs::Oversize::Refuse);
  if (!text) {
    if (text.error().is(fs::FsErrorKind::NotFound)) return std::optional<ShutdownRecord>();
    return std::unexpected(ServiceError::Storage);
  }
  auto record = records::shutdown_record_from_text(*text);
  if (!record) return std::unexpected(ServiceError::Storage);
  return std::optional<ShutdownRecord>(std::move(*record));
}

bool closure_confirmed(const ProjectClosure& closure) {
  return closure.paused && closure.closure == "confirmed" && closure.readiness_closed && !closure.error_code;
}

}  // namespace

ServiceState::ServiceState(std::filesystem::path private_state, StatusState initial, const support::Clock& clock)
    : private_state_(std::move(private_state)), status_(std::move(initial)), clock_(clock) {}

std::expected<ServiceState::Locked, ServiceError> ServiceState::lock() {
  auto locked = status_.lock();
  if (!locked) return std::unexpected(ServiceError::Storage);
  return std::move(*locked);
}

std::shared_ptr<EventHub> ServiceState::event_hub() const {
  std::lock_guard lock(hub_slot_mutex_);
  return hub_slot_;
}

bool ServiceState::fill_event_hub_slot(std::shared_ptr<EventHub> hub) {
  std::lock_guard lock(hub_slot_mutex_);
  if (hub_slot_) return false;
  hub_slot_ = std::move(hub);
  return true;
}

namespace service_state {

json::Value service_event_payload(ServicePhase phase, std::uint64_t version) {
  json::Value payload = json::Value::object();
  payload["phase"] = std::string(phase_name(phase));
  payload["version"] = version;
  return payload;
}

DescendantBinding current_descendant_binding() {
  using runtime::process::ServiceJobStatus;
  const auto binding = runtime::process::service_job_binding();
  if (!binding) return DescendantBinding{"not_requested", std::nullopt};
  if (binding->status == ServiceJobStatus::Bound) return DescendantBinding{"bound", std::nullopt};
  return DescendantBinding{"unavailable", std::string(runtime::process::service_job_status_name(binding->status))};
}

std::expected<std::shared_ptr<ServiceState>, ServiceError> open(const LaunchIdentity& identity,
                                                                std::string service_id, const support::Clock& clock) {
  if (auto checked = private_files::check_record_path(identity.private_state / kLastShutdownFile); !checked) {
    return std::unexpected(checked.error());
  }
  auto last = read_last_shutdown(identity.private_state);
  if (!last) return std::unexpected(last.error());

  StatusState initial;
  initial.status.service_id = std::move(service_id);
  initial.status.project_id = identity.project_id;
  initial.status.workspace = identity.workspace;
  initial.status.last_shutdown = std::move(*last);
  initial.status.descendant_binding = current_descendant_binding();
  auto state = std::make_shared<ServiceState>(identity.private_state, std::move(initial), clock);

  auto started = lifecycle_journal::append(*state, lifecycle_journal::kStarted);
  if (!started) return std::unexpected(started.error());
  return state;
}

void attach_event_hub(ServiceState& state, std::shared_ptr<EventHub> hub) {
  if (!hub || !state.fill_event_hub_slot(hub)) return;
  auto locked = state.lock();
  if (!locked) return;
  StatusState& s = **locked;
  s.event_hub = hub;
  publish_service_event(*hub, s.status.phase, parse_canonical_u64(s.status.version).value_or(0));
}

std::expected<ServicePhase, ServiceError> phase(ServiceState& state) {
  auto locked = state.lock();
  if (!locked) return std::unexpected(locked.error());
  return (*locked)->status.phase;
}

std::expected<ServiceStatus, ServiceError> snapshot(ServiceState& state) {
  ServiceStatus copy;
  {
    auto locked = state.lock();
    if (!locked) return std::unexpected(locked.error());
    copy = (*locked)->status;
  }
  const auto registry = runtime::process_registry::read_summary();
  copy.native_capture_active = registry.active_runs;
  copy.native_closure_pending = registry.parked;
  return copy;
}

std::expected<void, ServiceError> bump_version(StatusState& locked) {
  auto current = parse_canonical_u64(locked.status.version);
  if (!current) return std::unexpected(ServiceError::InvalidRequest);
  if (*current == std::numeric_limits<std::uint64_t>::max()) return std::unexpected(ServiceError::Storage);
  locked.status.version = std::to_string(*current + 1);
  if (locked.event_hub) publish_service_event(*locked.event_hub, locked.status.phase, *current + 1);
  return {};
}

std::expected<void, ServiceError> change_phase(StatusState& locked, ServicePhase phase) {
  const ServicePhase before = locked.status.phase;
  locked.status.phase = phase;
  auto bumped = bump_version(locked);
  if (!bumped) locked.status.phase = before;
  return bumped;
}

std::expected<ServiceStatus, ServiceError> update_runtime(ServiceState& state, std::vector<ScopeEntry> entries,
                                                          json::Value work_summary) {
  const auto registry = runtime::process_registry::read_summary();
  std::uint64_t checks = 0;
  if (work_summary.is_object()) {
    auto it = work_summary.find("service_checks_active");
    if (it != work_summary.end() && it->is_number_unsigned()) checks = it->get<std::uint64_t>();
  }
  json::Value summary = json::Value::object();
  summary["native_capture_active"] = registry.active_runs;
  summary["native_closure_pending"] = registry.parked;
  summary["work"] = std::move(work_summary);

  auto locked = state.lock();
  if (!locked) return std::unexpected(locked.error());
  StatusState& s = **locked;
  if (!json::strict_equal(summary, s.last_runtime_summary)) {
    auto bumped = bump_version(s);
    if (!bumped) return std::unexpected(bumped.error());
    s.last_runtime_summary = std::move(summary);
  }
  s.status.projects = std::move(entries);
  s.status.native_capture_active = registry.active_runs;
  s.status.native_closure_pending = registry.parked;
  s.status.service_checks_active = checks;
  return s.status;
}

boost::asio::awaitable<Admission> admit_state_change(ServiceState& state, bool tool_call) {
  auto [ec, guard] = co_await state.operations_lock().async_lock_shared(boost::asio::as_tuple(boost::asio::use_awaitable));
  const auto current = phase(state);
  Admission admission;
  if (ec || !current) {
    admission.decision = Admission::Failed;
  } else if (*current == ServicePhase::Running || (*current == ServicePhase::Stopping && tool_call)) {
    admission.decision = Admission::Admit;
  } else {
    admission.decision = Admission::Stopping;
  }
  admission.hold = std::move(guard);
  co_return admission;
}

std::expected<BuildInfo, ServiceError> build_info(ServiceState& state) {
  auto status = snapshot(state);
  if (!status) return std::unexpected(status.error());
  BuildInfo info;
  info.backend_version = std::string(kBackendVersion);
  info.capabilities.has_web_dir = state.has_web_dir();
  info.service_id = status->service_id;
  return info;
}

void request_stop(ServiceState& state) {
  state.stop_signal().set();
  if (auto hub = state.event_hub()) hub->close();
}

std::expected<bool, ServiceError> shutdown_unconfirmed(ServiceState& state) {
  auto status = snapshot(state);
  if (!status) return std::unexpected(status.error());
  if (!status->shutdown || !status->shutdown->native_helpers_closed) return true;
  for (const auto& closure : status->shutdown->projects) {
    if (!closure_confirmed(closure)) return true;
  }
  return false;
}

}  // namespace service_state

}  // namespace korvelin::web::service
