#include "korvelin-collaboration/engine/lifecycle/launch.hpp"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/approval_reason/approval_reason.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_commands.hpp"
#include "korvelin-collaboration/customization/run_config.hpp"
#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/session_records.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace {

namespace cmd = application::session_command;

// The evidence of an attempt closed because its start failed before any
// channel existed.
constexpr std::string_view kNotStartedEvidence =
    "Native launch returned an error before a channel existed; no Lab input was written. "
    "The session is kept for a later fresh start.";

using Launch = std::expected<std::string, Kind>;

using commands::detail::joined;

std::string fnv1a_hex(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (const unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// An instance id as one path component: kept when it is a plain name, else
// (a separator, a leading dot, anything outside letters, digits, ".", "_"
// and "-") replaced by its fingerprint, so that no id reaches outside the
// profiles directory.
std::string instance_component(std::string_view instance_id) {
  constexpr std::string_view kPlain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  const bool plain = !instance_id.empty() && instance_id.front() != '.' &&
                     instance_id.find_first_not_of(kPlain) == std::string_view::npos;
  return plain ? std::string(instance_id) : "instance-" + fnv1a_hex(instance_id);
}

// One private directory per distinct launch profile of an instance, named by
// the FNV-1a fingerprint of the profile's settings text ("null" without a
// profile).
std::string native_profile_dir(const Engine& engine, const RunConfiguration& config) {
  return engine.conversation_dir + "/native-profiles/" + instance_component(config.instance.instance_id) + "/" +
         fnv1a_hex(json::dump(config.instance.profile));
}

// Why a new native process may not start now: the pass's start-up allowance
// is used up, or the session slots are.
std::expected<std::optional<std::string>, Kind> launch_blocker(Engine& engine) {
  if (engine.startup_queue_active && engine.startup_launches_left == 0) return std::string("startup_queue");
  return engine.services->session_capacity_blocker(engine);
}

// The recovery this launch carries out: a pending coordinator session
// recovery whose result asks for a new session of this instance and has
// none yet.
std::optional<std::string> launch_recovery_id(const lab_state::LabState& state, std::string_view instance_id) {
  if (!state.coordinator_session_recovery) return std::nullopt;
  const auto result = state.session_recovery_results.find(*state.coordinator_session_recovery);
  if (result == state.session_recovery_results.end()) return std::nullopt;  // the bind refuses it
  const lab_state::SessionRecoveryRecord& record = result->second;
  if (record.request.action != lab_state::SessionRecoveryAction::NewCoordinatorSession) return std::nullopt;
  if (record.instance_id != instance_id || record.replacement_session_id) return std::nullopt;
  return *state.coordinator_session_recovery;
}

// A start that failed after its attempt began and before a channel existed:
// the attempt is closed so that the session can be started afresh, and the
// slot is given back. Answers `failure`, or the write's kind when it fails.
Kind close_not_started(Engine& engine, std::string_view session_id, std::string_view attempt_id,
                       std::optional<admission_pool::AdmissionTicket>& ticket, Kind failure) {
  auto closed = write_session_record(engine, joined({attempt_id, "-not-started"}), session_id,
                                     cmd::CloseAttempt{std::string(attempt_id), std::string(kNotStartedEvidence)},
                                     false);
  if (ticket) ticket->release();
  ticket.reset();
  return closed ? failure : closed.error();
}

struct Registered {
  std::string session_id;
  std::string profile_dir;
};

// A new session, prepared and begun.
std::expected<Registered, Kind> begin_fresh_session(Engine& engine, const RunConfiguration& config,
                                                    std::string_view attempt_id, std::string_view runtime_version) {
  auto session_id = vocab::ids::new_prefixed_id("session-");
  if (!session_id) return std::unexpected(session_id.error());
  std::string profile_dir = native_profile_dir(engine, config);
  application::SessionIntent intent{engine.project_id(),
                                    config.instance.instance_id,
                                    std::string(config.instance.runtime.fmt()),
                                    std::string(runtime_version),
                                    profile_dir,
                                    std::string(attempt_id),
                                    std::nullopt};
  auto prepared = write_session_record(engine, joined({attempt_id, "-prepare"}), *session_id,
                                       cmd::Prepare{std::move(intent)}, true);
  if (!prepared) return std::unexpected(prepared.error());
  auto started = write_session_record(engine, joined({attempt_id, "-begin"}), *session_id, cmd::BeginCreation{}, true);
  if (!started) return std::unexpected(started.error());
  return Registered{std::move(*session_id), std::move(profile_dir)};
}

// A new creation attempt under a registered session that never started.
std::expected<Registered, Kind> retry_registered_session(Engine& engine, std::string session_id,
                                                         const RunConfiguration& config, std::string_view attempt_id,
                                                         std::string_view runtime_version) {
  auto record = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         session_id);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  if (!*record) return std::unexpected(Kind::NotFound);
  const application::SessionIntent& intent = (*record)->intent;
  if (intent.instance != config.instance.instance_id) return std::unexpected(Kind::InvalidTransition);
  auto fresh = governance::session_never_started(engine, session_id);
  if (!fresh) return std::unexpected(fresh.error());
  if (!*fresh) return std::unexpected(Kind::InvalidTransition);
  auto confirmed = engine.services->configuration_confirmed(engine, intent.private_state_dir, config);
  if (!confirmed) return std::unexpected(confirmed.error());
  if (!*confirmed) return std::unexpected(Kind::InvalidTransition);
  auto retried = write_session_record(
      engine, joined({attempt_id, "-retry-creation"}), session_id,
      cmd::RetryCreation{std::string(attempt_id), std::string(runtime_version)}, true);
  if (!retried) return std::unexpected(retried.error());
  return Registered{std::move(session_id), intent.private_state_dir};
}

// Records the launch attempt when the probe gave a version, then asks the
// host; a failed probe is the launch's failure and the host is not asked.
std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_channel(
    Engine& engine, const NativeLaunchRequest& request, const std::expected<std::string, HostFailure>& probed) {
  if (!probed) return std::unexpected(probed.error());
  if (auto observed = engine.services->observe_launch_attempt(engine, request); !observed) {
    return std::unexpected(HostFailure{observed.error(), {}});
  }
  return engine.native_host->open_session(request);
}

}  // namespace

Launch launch_coordinator(Engine& engine, std::optional<std::string> session_id, bool restricted_summary) {
  if (engine.closed || !engine.collab || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto read = store::read_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const lab_state::LabState& state = *read;
  if (!state.coordinator) return std::unexpected(Kind::InvalidTransition);
  const std::string instance_id = state.coordinator->instance_id;

  auto config = customization::resolve_supported_run_config(engine, instance_id);
  if (!config) return std::unexpected(config.error());
  auto blocker = launch_blocker(engine);
  if (!blocker) return std::unexpected(blocker.error());
  if (*blocker) return std::unexpected(Kind::Busy);
  if (engine.startup_queue_active) {
    if (engine.startup_launches_left == 0) return std::unexpected(Kind::Busy);
    --engine.startup_launches_left;
  }

  NativeHost& host = *engine.native_host;
  RuntimeLaunchPlan plan = host.runtime_launch_for(config->instance, false, engine.project.workspace);
  auto attempt_id = vocab::ids::new_prefixed_id("attempt-");
  if (!attempt_id) return std::unexpected(attempt_id.error());
  const admission_pool::AdmissionInstance admission{instance_id, config->instance.runtime};
  auto admitted = engine.admission_pool->try_admit(
      engine.project_id() + ":" + engine.conversation.conversation_id + ":" + *attempt_id, engine.project_id(),
      admission, false);
  if (!admitted) return std::unexpected(admitted.error());
  std::optional<admission_pool::AdmissionTicket> ticket(std::move(*admitted));

  auto probed = host.probe_native_version(config->instance);
  const std::string runtime_version = probed ? *probed : std::string("unprobed");

  const bool fresh = !session_id;
  auto registered = fresh ? begin_fresh_session(engine, *config, *attempt_id, runtime_version)
                          : retry_registered_session(engine, std::move(*session_id), *config, *attempt_id,
                                                     runtime_version);
  // Nothing has begun yet: the ticket's drop gives the slot back.
  if (!registered) return std::unexpected(registered.error());

  // From here on the attempt has begun: a failure before the host is asked
  // closes it, or the coordinator would wait on a session that never ran.
  const std::string& sid = registered->session_id;
  if (fresh) {
    auto bound = commands::register_coordinator_session(*engine.collab, sid, launch_recovery_id(state, instance_id));
    if (!bound) return std::unexpected(close_not_started(engine, sid, *attempt_id, ticket, bound.error()));
  }
  domain::Principal principal_record{engine.project_id(), "lab-channel",
                                     domain::role::SessionRuntime{sid, *attempt_id, instance_id}};
  auto principal = register_channel_principal(engine, "session-" + *attempt_id, std::move(principal_record));
  if (!principal) return std::unexpected(close_not_started(engine, sid, *attempt_id, ticket, principal.error()));
  auto bridge_id = engine.new_bridge_id();
  if (!bridge_id) return std::unexpected(close_not_started(engine, sid, *attempt_id, ticket, bridge_id.error()));

  NativeLaunchRequest request;
  request.runtime_launch = std::move(plan);
  request.workspace_dir = engine.project.workspace;
  request.conversation_dir = engine.conversation_dir;
  request.instance = config->instance;
  request.session_id = sid;
  request.attempt_id = *attempt_id;
  request.session_dir = registered->profile_dir;
  request.bridge_url = engine.bridge_url;
  request.bridge_token = std::move(*bridge_id);
  request.program_version = runtime_version;
  request.control_mode = state.mode;
  request.summary_only = restricted_summary;

  auto opened = open_channel(engine, request, probed);
  if (!opened) {
    const HostFailure& failure = opened.error();
    if (failure.kind == Kind::StartupClosureUnconfirmed) {
      // The process may still run: its slot stays held until its closure
      // is confirmed.
      auto recorded = engine.services->record_startup_failure(engine, request, std::move(*ticket), failure.detail);
      if (!recorded) return std::unexpected(recorded.error());
      return std::unexpected(failure.kind);
    }
    return std::unexpected(close_not_started(engine, sid, *attempt_id, ticket, failure.kind));
  }

  LiveSession live;
  live.run_configuration = *config;
  live.restricted = restricted_summary;
  live.attempt_id = *attempt_id;
  live.role = kCoordinatorRole;
  live.channel = std::move(*opened);
  live.admission_ticket = std::move(ticket);
  live.last_progress_at = std::chrono::steady_clock::now();
  engine.live_sessions.insert_or_assign(sid, std::move(live));

  auto observed = engine.services->record_attempt_observations(engine, sid);
  if (!observed) return std::unexpected(observed.error());
  return sid;
}

std::expected<void, Kind> start_coordinator_session(Engine& engine,
                                                    const lab_state::TextMap<lab_state::AgentInstance>& instances,
                                                    const lab_state::Coordinator& coordinator) {
  if (!instances.contains(coordinator.instance_id)) return std::unexpected(Kind::NotFound);
  auto input = next_coordinator_input(engine, coordinator.instance_id, std::nullopt);
  if (!input) return std::unexpected(input.error());
  if (!coordinator.session_id) {
    auto launched = launch_coordinator(engine, std::nullopt, false);
    if (!launched) return std::unexpected(launched.error());
    return {};
  }
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto record = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                         *coordinator.session_id);
  if (!record) return std::unexpected(vocab::error_kind_from_task_error(record.error()));
  if (!*record) return std::unexpected(Kind::NotFound);
  if (!(*record)->native_session_id) {
    auto launched = launch_coordinator(engine, *coordinator.session_id, false);
    if (!launched) return std::unexpected(launched.error());
    return {};
  }
  return engine.services->resume_native_session(engine, *coordinator.session_id, false);
}

}  // namespace korvelin::collab::engine::lifecycle

namespace korvelin::collab::engine {

namespace {
constexpr std::string_view kAutomaticStartFailed = "自动启动主控未成功：";
constexpr std::string_view kAutomaticStartAdvice = "修正配置或授权后重新打开项目，或发送消息时再试。";
}  // namespace

std::expected<void, Kind> start_coordinator_automatically(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto read = store::read_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const lab_state::LabState& state = *read;
  if (!state.coordinator) return {};
  if (state.coordinator->session_id) {
    const auto live = engine.live_sessions.find(*state.coordinator->session_id);
    if (live != engine.live_sessions.end() && !live->second.process_closed) return {};
  }
  if (engine.coordinator_start_failure.notice && engine.coordinator_start_failure.state_version == state.version) {
    return {};
  }
  auto blocker = lifecycle::coordinator_launch_blocker(engine, state);
  if (!blocker) return std::unexpected(blocker.error());
  if (*blocker) return {};
  auto started = lifecycle::start_coordinator_session(engine, state.instances, *state.coordinator);
  if (started) {
    engine.coordinator_start_failure.notice.reset();
    return {};
  }
  const Kind failure = started.error();
  if (failure == Kind::Storage || failure == Kind::CorruptStore) return std::unexpected(failure);
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto again = store::read_lab_state(*engine.collab);
  if (!again) return std::unexpected(again.error());
  std::string notice(kAutomaticStartFailed);
  notice += failure.message();
  notice += kAutomaticStartAdvice;
  engine.coordinator_start_failure = CoordinatorStartFailure{std::move(notice), again->version};
  return {};
}

std::expected<std::string, Kind> launch_if_allowed(Engine& engine, std::string_view instance_id, bool restricted) {
  auto allowed = coordinator_can_take_input(engine);
  if (!allowed) return std::unexpected(allowed.error());
  if (!*allowed) return std::unexpected(Kind::InvalidTransition);
  auto read = store::load_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const std::shared_ptr<const lab_state::LabState> state = *read;
  if (!state->coordinator || state->coordinator->instance_id != instance_id) {
    return std::unexpected(Kind::InvalidTransition);
  }
  const auto instance = state->instances.find(std::string(instance_id));
  if (instance == state->instances.end()) return std::unexpected(Kind::NotFound);
  auto reason = approval_reason::admission_or_startup(
      engine, admission_pool::AdmissionInstance{instance->second.instance_id, instance->second.runtime}, true);
  if (!reason) return std::unexpected(reason.error());
  if (*reason) return std::unexpected(Kind::Busy);
  return lifecycle::launch_coordinator(engine, state->coordinator->session_id, restricted);
}

}  // namespace korvelin::collab::engine
