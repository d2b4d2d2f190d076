#pragma once
// The only way the engine reaches agent programs: `NativeHost`, one object
// per engine, which answers questions about instances and opens native
// sessions, and `NativeChannel`, one object per live native session, which
// drives that session's worker. Operations are declared in their fixed slot
// order; the engine's own names for some of them are aliases, listed in the
// maps below (the number is the operation's or slot's position).
//
// NativeHost operations
// | #  | operation                  | engine names                                                        |
// |----|----------------------------|---------------------------------------------------------------------|
// | 0  | supports_pinned_profile    | can_pin_resources                                                   |
// | 1  | freeze_resource_selection  | freeze_resources                                                    |
// | 2  | freeze_pinned_resources    | resolve_pinned_resources                                            |
// | 3  | verify_frozen_resources    | check_frozen_set, check_pinned_resources                            |
// | 4  | launch_readiness           | instance_launch_status, launch_status, instance_readiness,          |
// |    |                            | instance_status, instance_launch_availability,                      |
// |    |                            | runtime_availability, instance_launchable ("available" = startable) |
// | 5  | readiness_checker          | launch_probe, launch_assessor, status_probe                         |
// | 6  | resource_catalog           | resource_catalogue                                                  |
// | 7  | try_resource_catalog       | library_entries                                                     |
// | 8  | load_skill_file            | read_skill_file                                                     |
// | 9  | open_session               | open_session                                                        |
// | 10 | open_session_forked        | open_session_with_prompt (the fork source: the native session id)   |
// | 11 | wait_process_closed        | wait_process_closure                                                |
// | 12 | confirm_acp_resume         | check_resume, check_exact_resume, check_resume_binding              |
// | 13 | native_version             | (never fails; "native version unprobed")                            |
// | 14 | probe_native_version       | probe_runtime_version, runtime_version                              |
// | 15 | runtime_launch             |                                                                     |
// | 16 | runtime_launch_for         | launch_plan, describe_launch                                        |
// | 17 | native_current_model       |                                                                     |
// | 18 | profile_current_model      | default_model                                                       |
// | 19 | settings_menu              | model_profile                                                       |
// | 20 | supports_summary_only      | supports_restricted_summary, supports_side_question                 |
// | 21 | compaction_notice          | compaction_verdict                                                  |
// | 22 | supports_control_mode      | supports_run_configuration                                          |
// | 23 | owns_native_config         |                                                                     |
// | 24 | owns_native_config_pair    |                                                                     |
// | 25 | native_config_reloads_live |                                                                     |
// | 26 | restart_advice             | hot_reload_verdict                                                  |
// | 27 | supports_lab_tools         | supports_coordinator_role, can_coordinate, has_lab_tool_bridge,     |
// |    |                            | has_lab_mcp_channel                                                 |
// | 28 | supports_exact_resume      | can_resume_exactly, runtime_supports_exact_resume,                  |
// |    |                            | config_supports_exact_resume                                        |
// | 29 | supports_idle_parking      |                                                                     |
// | 30 | model_choice_support       | instance_model_menu, runtime_models                                 |
// | 31 | config_change_affects      | (added: the engine asks it of a native configuration change)        |
// | 32 | config_change_shared       | (added: the change lies in files that ordinary terminals share)     |
// | 33 | restart_applies_settings   | (added: a restart of the runtime takes new settings)                |
//
// NativeChannel slots
// | #     | slot                                 | engine names                                          |
// |-------|--------------------------------------|-------------------------------------------------------|
// | 0     | is_ready                             | is_usable, input_ready                                |
// | 1     | header_capture                       |                                                       |
// | 2     | submit_turn_input                    | submit_turn, ask_side_question, submit_side_question  |
// |       |                                      | (side turns use "side-turn-" ids)                     |
// | 3, 4  | compact_context, compaction_available| request_compaction, supports_compaction               |
// | 5, 6  | current_turn_target, send_manual_input| steering_turn, manual input                          |
// | 7     | interrupt_turn                       | interrupt_turn (stops a running turn; there is no     |
// |       |                                      | separate cancel of a native question)                 |
// | 8-11  | answer_permission(+_with_message),   | same                                                  |
// |       | answer_question, drain_events        |                                                       |
// | 12-15 | next_deadline, last_activity,        | last_progress_at = 13; resource sampling = 14         |
// |       | process_observation, park_state      |                                                       |
// | 16,17 | model_menu, settings_state           | reported_model_menu, live_model_report = 16           |
// | 18,19 | close, stop                          | stop_and_drain = 19 (both bounded, never block)       |
// | 20,21 | usage, current_model                 | current_model, observed_settings                      |
// | 22-24 | launch_tool_projection,              | launch_report (23 = nothing); pinned_evidence = 24    |
// |       | published_identity, driver_record    |                                                       |
// | 25-28 | apply_live_settings,                 | same                                                  |
// |       | set_control_mode, needs_replacement, |                                                       |
// |       | check_control_mode                   |                                                       |
// | 29    | continue_close(wait)                 | continue_close (added)                                |
// | 30    | has_ended                            | has_ended (added: set once a drain or stop saw the    |
// |       |                                      | process exit)                                         |
// | 31,32 | native_retry_state, retry_notice_at  | model_retry_state; last_retry_announcement,           |
// |       |                                      | model_retry_began (added)                             |
// | 33    | is_busy                              | is_busy (added: input or compaction active)           |
//
// Records of the host that no library below the host declares yet (launch
// plans, resource sets, settings menus and the like) are held here as JSON
// values in a named struct or alias, each saying what it stands for; the
// host's issue gives them their fields.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/registry/project_registration.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-vocab/channel_types.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {

using Kind = vocab::CollaborationErrorKind;

// The event record a channel hands over.
using ChannelEvent = vocab::channel_types::ChannelEvent;

// Instants of the session workers' monotonic clock.
using Instant = std::chrono::steady_clock::time_point;

// What a live channel reports about a retry that the agent program performs
// by itself inside the current native turn. Its form is the channel's own;
// the engine passes it on unread.
using NativeRetrySnapshot = json::Value;

// The run configuration a session is launched with: the instance's settings
// as resolved for this launch (instance id, label, role description, model,
// reasoning effort, service tier, fast mode, ultracode, runtime, profile and
// instance version). Its instance id is the session's recipient.
struct RunConfiguration {
  lab_state::AgentInstance instance;
  friend bool operator==(const RunConfiguration&, const RunConfiguration&) = default;
};

// Where the engine's project lives: its registration and the conversation's
// directory.
struct ProjectLocation {
  registry::ProjectRegistration project;
  std::string conversation_dir;
  bool operator==(const ProjectLocation&) const = default;
};

// Whether an instance can be launched now: a code ("available",
// "unsupported", "requires_authorization", "missing", "needs_check") and the
// message shown to the user as it is.
struct LaunchReadiness {
  std::string code;
  std::string message;
  bool operator==(const LaunchReadiness&) const = default;
};
// A self-contained copy of the readiness answer that can be kept and called
// outside the engine.
using ReadinessChecker = std::function<LaunchReadiness(const lab_state::AgentInstance&)>;

// Whether and why a context compaction of the instance's session is
// available in a mode.
struct CompactionVerdict {
  std::string reason;
  bool available = false;
  bool operator==(const CompactionVerdict&) const = default;
};

// How an instance's runtime is launched (program, arguments, model
// registration for a resume, header capture); the host's own record.
using RuntimeLaunchPlan = json::Value;
// Who owns a resource selection (a run or the coordinator); the host's record.
using ResourceOwner = json::Value;
// A frozen resource selection {snapshot_id, capture_id, scope, resources}.
using FrozenResourceSet = json::Value;
// One entry of the resource catalogue.
using ResourceCatalogEntry = json::Value;
// One file of a skill as the skill tool shows it.
using SkillDocument = json::Value;
// Service tiers and fast-mode flags offered for an instance's model; the
// engine reads its "default_tier".
using NativeSettingsMenu = json::Value;
// The models and model-switching flags of an instance.
using ModelChoiceSupport = json::Value;
// A change of native configuration files and settings (paths and changed
// setting names).
using NativeConfigChange = json::Value;
// The binding data of an exact resume that the host confirms before it.
struct ResumeBinding {
  RunConfiguration run_configuration;
  std::string private_state_dir;   // the session record intent's native profile directory
  std::string session_id;
  json::Value native_identity;     // the session record's native identity
  std::string workspace;           // the project's workspace path
};
// The key of an agent process that the host's process registry tracks.
using ProcessKey = std::string;
// How a registered agent process ended.
using ProcessExit = json::Value;

// What the engine hands the host to open a native session.
struct NativeLaunchRequest {
  RuntimeLaunchPlan runtime_launch;
  std::string workspace_dir;
  std::string conversation_dir;
  lab_state::AgentInstance instance;
  std::string session_id;
  std::string attempt_id;
  std::string session_dir;       // the session's private (native profile) directory
  std::string bridge_url;        // empty for a side session
  std::string bridge_token;      // the bridge id; empty for a side session
  std::string program_version;   // the probe's text, or "unprobed"
  std::optional<std::vector<std::string>> native_tools;
  std::optional<std::string> resume_native_session_id;  // present for an exact resume
  std::optional<FrozenResourceSet> frozen_resources;
  lab_state::ControlMode control_mode = lab_state::ControlMode::Automatic;
  bool summary_only = false;
};

// A host failure with the host's detail text (empty when it gives none).
struct HostFailure {
  Kind kind;
  std::string detail;
  bool operator==(const HostFailure&) const = default;
};

// The target of the turn a channel drives now.
struct CurrentTurnTarget {
  std::string turn_key;
  std::string native_session_id;
  std::string native_turn_id;
  bool operator==(const CurrentTurnTarget&) const = default;
};

// The launch's tool projection, three bytes: `lab_bridge` (0 configured,
// 1 disabled, 2 absent), `external_mcp` and `skills` (0 inherited,
// 1 disabled, 2 inherited plus pinned, 3 absent).
struct LaunchToolProjection {
  std::uint8_t lab_bridge = 2;
  std::uint8_t external_mcp = 3;
  std::uint8_t skills = 3;
  bool operator==(const LaunchToolProjection&) const = default;
};

// Settings to apply to a running session: the desired values with their
// defaults and one change flag per setting.
struct LiveSettings {
  std::optional<std::string> model;
  std::optional<std::string> default_model;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> service_tier;
  std::optional<std::string> default_service_tier;
  bool model_changed = false;
  bool reasoning_effort_changed = false;
  bool service_tier_changed = false;
  bool fast_mode_changed = false;
  bool ultracode_changed = false;
  std::optional<bool> fast_mode;
  std::optional<bool> default_fast_mode;
  std::optional<bool> ultracode;
  std::optional<bool> default_ultracode;
  bool operator==(const LiveSettings&) const = default;
};
// One outcome per setting in the order model, reasoning effort, service
// tier, fast mode, ultracode.
enum class LiveSettingOutcome : std::uint8_t { Applied, AppliedNextTurn, NotForRunningSession, NotApplied };
using LiveSettingOutcomes = std::array<LiveSettingOutcome, 5>;

// Events a stop or close returned, and whether the agent's process ended.
struct StopOutcome {
  std::vector<ChannelEvent> events;
  bool ended = false;
};

// Where a close stands after one `continue_close` call.
struct CloseReport {
  bool finished = false;    // false: still waiting
  bool fully_closed = false;
  std::optional<Kind> wait_error;
  std::optional<Kind> termination_error;
  bool operator==(const CloseReport&) const = default;
};

class NativeChannel;

class NativeHost {
 public:
  virtual ~NativeHost() = default;

  // 0: whether the instance can run with a pinned native profile; `fine`
  // refuses the fine control mode.
  virtual bool supports_pinned_profile(const lab_state::AgentInstance& instance, bool fine) = 0;
  // 1: freezes the current resource selection.
  virtual std::expected<FrozenResourceSet, Kind> freeze_resource_selection(const ResourceOwner& owner,
                                                                           const json::Value& selection) = 0;
  // 2: freezes a run's pinned resources, exactly as requested.
  virtual std::expected<FrozenResourceSet, Kind> freeze_pinned_resources(const ResourceOwner& owner,
                                                                         std::string_view scope,
                                                                         const json::Value& requested) = 0;
  // 3: whether a frozen set still holds.
  virtual std::expected<void, Kind> verify_frozen_resources(const ResourceOwner& owner,
                                                            const FrozenResourceSet& frozen) = 0;
  // 4: whether and why the instance can be launched now.
  virtual LaunchReadiness launch_readiness(const lab_state::AgentInstance& instance) = 0;
  // 5: a copy of operation 4 callable outside the engine.
  virtual ReadinessChecker readiness_checker() = 0;
  // 6: the resource catalogue; empty when the library is unusable.
  virtual std::vector<ResourceCatalogEntry> resource_catalog() = 0;
  // 7: the resource catalogue with its failure.
  virtual std::expected<std::vector<ResourceCatalogEntry>, Kind> try_resource_catalog() = 0;
  // 8: one file of a skill.
  virtual std::expected<SkillDocument, Kind> load_skill_file(std::string_view skill_id,
                                                             std::optional<std::string_view> file_name) = 0;
  // 9: opens a native session (fresh, or an exact resume when the request
  // names a native session). StartupClosureUnconfirmed when an owned process
  // could not be confirmed closed after a failure.
  virtual std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session(NativeLaunchRequest request) = 0;
  // 10: opens a side session as a fork of the native session `fork_source`.
  virtual std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session_forked(
      NativeLaunchRequest request, std::string fork_source) = 0;
  // 11: waits at most `limit` for a registered agent process to end; none
  // while it still runs.
  virtual std::optional<ProcessExit> wait_process_closed(const ProcessKey& process,
                                                          std::chrono::milliseconds limit) = 0;
  // 12: confirms a native session's binding before an exact resume
  // (ResumeModelChanged, ResumeModelUnregistered, or another kind).
  virtual std::expected<void, Kind> confirm_acp_resume(const ResumeBinding& binding) = 0;
  // 13: the agent program's version, or "native version unprobed".
  virtual std::string native_version(const lab_state::AgentInstance& instance) = 0;
  // 14: the agent program's version, probed now.
  virtual std::expected<std::string, HostFailure> probe_native_version(const lab_state::AgentInstance& instance) = 0;
  // 15: how the instance's runtime will be launched.
  virtual RuntimeLaunchPlan runtime_launch(const lab_state::AgentInstance& instance, bool flag) = 0;
  // 16: the same with an extra text (the workspace path).
  virtual RuntimeLaunchPlan runtime_launch_for(const lab_state::AgentInstance& instance, bool flag,
                                               std::string_view text) = 0;
  // 17: the current model of an instance without a private profile.
  virtual std::optional<std::string> native_current_model(const lab_state::AgentInstance& instance,
                                                          std::string_view project) = 0;
  // 18: the current model of the instance under its profile.
  virtual std::optional<std::string> profile_current_model(const lab_state::AgentInstance& instance,
                                                           const ProjectLocation& location) = 0;
  // 19: service tiers and fast-mode flags for the instance's model.
  virtual std::optional<NativeSettingsMenu> settings_menu(const lab_state::AgentInstance& instance,
                                                          const ProjectLocation& location) = 0;
  // 20: whether the instance can run restricted, summary-only turns.
  virtual bool supports_summary_only(const lab_state::AgentInstance& instance) = 0;
  // 21: the compaction verdict for the instance's driver in a mode;
  // `summary_only` replaces the mode by a third value.
  virtual CompactionVerdict compaction_notice(const lab_state::AgentInstance& instance, lab_state::ControlMode mode,
                                              bool summary_only) = 0;
  // 22: whether the instance's runtime can run in `mode`.
  virtual bool supports_control_mode(const lab_state::AgentInstance& instance, lab_state::ControlMode mode) = 0;
  // 23: whether `path` is a native configuration file the instance reads.
  virtual bool owns_native_config(const lab_state::AgentInstance& instance, std::string_view path) = 0;
  // 24: the same with a second file.
  virtual bool owns_native_config_pair(const lab_state::AgentInstance& instance, std::string_view path,
                                       std::string_view second_path) = 0;
  // 25: whether a change of this file reaches the running agent without a
  // restart.
  virtual bool native_config_reloads_live(const lab_state::AgentInstance& instance,
                                          const NativeConfigChange& change, std::string_view second_path) = 0;
  // 26: "unsupported" (when `native_config` is false), "requires_restart" or
  // "unknown" for a change of the named setting categories.
  virtual std::string restart_advice(const lab_state::AgentInstance& instance,
                                     const std::vector<std::string>& changed_categories, bool native_config) = 0;
  // 27: whether the Lab tools can be offered to the instance (it can serve
  // as the coordinator).
  virtual bool supports_lab_tools(const lab_state::AgentInstance& instance) = 0;
  // 28: whether a registered native session of the instance can be resumed
  // exactly.
  virtual bool supports_exact_resume(const lab_state::AgentInstance& instance) = 0;
  // 29: whether the instance may be parked when idle and resumed later.
  virtual bool supports_idle_parking(const lab_state::AgentInstance& instance) = 0;
  // 30: the models and model-switching flags of the instance.
  virtual ModelChoiceSupport model_choice_support(const lab_state::AgentInstance& instance,
                                                  const ProjectLocation& location) = 0;
  // 31: whether a native configuration change affects the instance.
  virtual bool config_change_affects(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                                     std::string_view workspace) = 0;
  // 32: true only when the change affects the instance and lies in
  // configuration files of the runtime that ordinary terminals share.
  virtual bool config_change_shared(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                                    std::string_view workspace) = 0;
  // 33: whether a restart of the instance's runtime takes new settings.
  virtual bool restart_applies_settings(const lab_state::AgentInstance& instance) = 0;
};

class NativeChannel {
 public:
  virtual ~NativeChannel() = default;

  // 0: the worker is ready and the session needs no replacement.
  virtual bool is_ready() = 0;
  // 1: the header-capture record the worker publishes, if any.
  virtual std::shared_ptr<const json::Value> header_capture() = 0;
  // 2: submits a turn's input; the native request serial.
  virtual std::expected<std::uint64_t, Kind> submit_turn_input(std::string_view turn_id, std::string_view text) = 0;
  // 3: a context compaction the Lab asks for.
  virtual std::expected<json::Value, Kind> compact_context() = 0;
  // 4: whether a compaction can be asked for.
  virtual bool compaction_available() = 0;
  // 5: the target of the running turn, if any.
  virtual std::optional<CurrentTurnTarget> current_turn_target() = 0;
  // 6: writes a message into the running turn; the native request serial.
  virtual std::expected<std::uint64_t, Kind> send_manual_input(std::string_view message_id,
                                                               const CurrentTurnTarget& target,
                                                               std::string_view text) = 0;
  // 7: asks the agent to stop the active turn `turn_id`; the stop frame's
  // sequence number. Busy, or InvalidTransition for any other refusal; the
  // turn's end arrives later as an event.
  virtual std::expected<std::uint64_t, Kind> interrupt_turn(std::string_view turn_id) = 0;
  // 8: answers a permission request.
  virtual std::expected<json::Value, Kind> answer_permission(std::string_view request_id,
                                                             std::string_view decision) = 0;
  // 9: the same with a message text.
  virtual std::expected<json::Value, Kind> answer_permission_with_message(std::string_view request_id,
                                                                          std::string_view decision,
                                                                          std::string_view text) = 0;
  // 10: answers a native question.
  virtual std::expected<json::Value, Kind> answer_question(std::string_view question_id,
                                                           const json::Value& answer) = 0;
  // 11: at most `max_count` pending events in arrival order, taken off the
  // worker's queue.
  virtual std::expected<std::vector<ChannelEvent>, Kind> drain_events(std::size_t max_count) = 0;
  // 12: the worker's next deadline.
  virtual std::optional<Instant> next_deadline() = 0;
  // 13: the instant of the agent's latest observed activity.
  virtual std::optional<Instant> last_activity() = 0;
  // 14: the process observation (resource sampling), if known.
  virtual std::optional<json::Value> process_observation() = 0;
  // 15: the park byte (0, 1 or 2).
  virtual std::uint8_t park_state() = 0;
  // 16: the native session's model menu report.
  virtual std::optional<json::Value> model_menu() = 0;
  // 17: the worker's settings state.
  virtual std::optional<json::Value> settings_state() = 0;
  // 18: stop with a grace of 2 seconds.
  virtual StopOutcome close() = 0;
  // 19: stop within `grace` (at most 2 seconds); bounded, never blocks for
  // ever.
  virtual StopOutcome stop(std::chrono::nanoseconds grace) = 0;
  // 20: the session's usage.
  virtual std::optional<json::Value> usage() = 0;
  // 21: current model and reasoning settings.
  virtual std::optional<json::Value> current_model() = 0;
  // 22: the tool projection opening recorded.
  virtual std::optional<LaunchToolProjection> launch_tool_projection() = 0;
  // 23: the identity the header capture publishes.
  virtual std::optional<json::Value> published_identity() = 0;
  // 24: the driver's record.
  virtual std::optional<json::Value> driver_record() = 0;
  // 25: applies settings to the running session (InvalidTransition, Busy or
  // Unsupported when it cannot).
  virtual std::expected<LiveSettingOutcomes, Kind> apply_live_settings(const LiveSettings& settings) = 0;
  // 26: applies a control mode; true when a new session is needed for it.
  virtual std::expected<bool, Kind> set_control_mode(lab_state::ControlMode mode) = 0;
  // 27: the session can only go on in a new session.
  virtual bool needs_replacement() = 0;
  // 28: whether the running session can switch to `mode` (Unsupported).
  virtual std::expected<void, Kind> check_control_mode(lab_state::ControlMode mode) = 0;
  // 29: the first call begins the close without waiting; each call waits at
  // most `wait` for it to finish.
  virtual CloseReport continue_close(std::chrono::milliseconds wait) = 0;
  // 30: the worker has seen the native session end.
  virtual bool has_ended() = 0;
  // 31: the agent's own retry inside the current turn, if any (none also
  // when the shared state cannot be read).
  virtual std::optional<NativeRetrySnapshot> native_retry_state() = 0;
  // 32: when the current retry was last announced.
  virtual std::optional<Instant> retry_notice_at() = 0;
  // 33: an input or compaction is active; none when it cannot be told.
  virtual std::optional<bool> is_busy() = 0;
};

}  // namespace korvelin::collab::engine
