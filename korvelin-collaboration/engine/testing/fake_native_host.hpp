#pragma once
// Recording fakes of the agent host and its channels for engine tests and
// benchmarks: every call is written to a shared call log (its name and its
// arguments as a JSON object) and answers what the test scripted in the
// fake's public members. The defaults describe a capable host with a ready
// agent: every capability is true, an instance is "available", the version
// probe answers a text and opening a session answers a new channel with no
// events.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/native_host.hpp"

namespace korvelin::collab::engine::testing {

struct RecordedCall {
  std::string name;
  json::Value arguments;  // an object; empty for a call without arguments
};

// The calls of one host and the channels it opened, in call order.
class CallLog {
 public:
  void record(std::string name, json::Value arguments = json::Value::object());
  const std::vector<RecordedCall>& calls() const { return calls_; }
  // How many calls of `name` were made.
  std::size_t count(std::string_view name) const;
  // The calls of `name`, in order.
  std::vector<RecordedCall> of(std::string_view name) const;
  void clear() { calls_.clear(); }

 private:
  std::vector<RecordedCall> calls_;
};

class FakeNativeChannel : public NativeChannel {
 public:
  explicit FakeNativeChannel(std::shared_ptr<CallLog> log = std::make_shared<CallLog>(), std::string session_id = {});

  std::shared_ptr<CallLog> log;
  std::string session_id;  // recorded with every call

  // The script.
  bool ready = true;
  std::optional<Kind> submit_error;
  std::uint64_t next_serial = 1;
  std::optional<Kind> compact_error;
  bool compaction_is_available = true;
  std::optional<CurrentTurnTarget> turn_target;
  std::optional<Kind> interrupt_error;
  std::optional<Kind> answer_error;
  std::vector<ChannelEvent> events;  // handed out front first by drain_events
  std::optional<Kind> drain_error;
  std::optional<Instant> deadline;
  std::optional<Instant> activity;
  std::uint8_t park = 2;
  std::optional<json::Value> menu;
  std::optional<json::Value> settings;
  StopOutcome stop_outcome{{}, true};
  std::optional<LaunchToolProjection> projection;
  std::optional<Kind> live_settings_error;
  LiveSettingOutcomes live_settings_outcomes{};
  std::optional<Kind> control_mode_error;
  bool control_mode_needs_restart = false;
  bool replacement_needed = false;
  CloseReport close_report{true, true, std::nullopt, std::nullopt};
  bool ended = false;
  std::optional<NativeRetrySnapshot> retry;
  std::optional<Instant> retry_notice;
  std::optional<bool> busy = false;

  bool is_ready() override;
  std::shared_ptr<const json::Value> header_capture() override;
  std::expected<std::uint64_t, Kind> submit_turn_input(std::string_view turn_id, std::string_view text) override;
  std::expected<json::Value, Kind> compact_context() override;
  bool compaction_available() override;
  std::optional<CurrentTurnTarget> current_turn_target() override;
  std::expected<std::uint64_t, Kind> send_manual_input(std::string_view message_id, const CurrentTurnTarget& target,
                                                       std::string_view text) override;
  std::expected<std::uint64_t, Kind> interrupt_turn(std::string_view turn_id) override;
  std::expected<json::Value, Kind> answer_permission(std::string_view request_id, std::string_view decision) override;
  std::expected<json::Value, Kind> answer_permission_with_message(std::string_view request_id,
                                                                  std::string_view decision,
                                                                  std::string_view text) override;
  std::expected<json::Value, Kind> answer_question(std::string_view question_id, const json::Value& answer) override;
  std::expected<std::vector<ChannelEvent>, Kind> drain_events(std::size_t max_count) override;
  std::optional<Instant> next_deadline() override;
  std::optional<Instant> last_activity() override;
  std::optional<json::Value> process_observation() override;
  std::uint8_t park_state() override;
  std::optional<json::Value> model_menu() override;
  std::optional<json::Value> settings_state() override;
  StopOutcome close() override;
  StopOutcome stop(std::chrono::nanoseconds grace) override;
  std::optional<json::Value> usage() override;
  std::optional<json::Value> current_model() override;
  std::optional<LaunchToolProjection> launch_tool_projection() override;
  std::optional<json::Value> published_identity() override;
  std::optional<json::Value> driver_record() override;
  std::expected<LiveSettingOutcomes, Kind> apply_live_settings(const LiveSettings& settings) override;
  std::expected<bool, Kind> set_control_mode(lab_state::ControlMode mode) override;
  bool needs_replacement() override;
  std::expected<void, Kind> check_control_mode(lab_state::ControlMode mode) override;
  CloseReport continue_close(std::chrono::milliseconds wait) override;
  bool has_ended() override;
  std::optional<NativeRetrySnapshot> native_retry_state() override;
  std::optional<Instant> retry_notice_at() override;
  std::optional<bool> is_busy() override;

 private:
  void note(std::string_view name, json::Value arguments = json::Value::object());
};

class FakeNativeHost : public NativeHost {
 public:
  explicit FakeNativeHost(std::shared_ptr<CallLog> log = std::make_shared<CallLog>());

  std::shared_ptr<CallLog> log;

  // The script.
  bool capable = true;  // every yes-or-no capability answers this
  LaunchReadiness readiness{"available", ""};
  std::expected<std::string, HostFailure> probed_version = std::string("fake-agent 1.0.0");
  std::string version_text = "fake-agent 1.0.0";
  std::optional<HostFailure> open_failure;  // every open fails with this
  std::optional<Kind> resume_error;
  std::optional<std::string> current_model;
  CompactionVerdict compaction{"", true};
  std::string advice = "requires_restart";
  // Shapes each channel before it is handed out.
  std::function<void(FakeNativeChannel&)> prepare_channel;

  // What open_session and open_session_forked were given, and the channels
  // they handed out (owned by their sessions; valid while those live).
  std::vector<NativeLaunchRequest> open_requests;
  std::vector<FakeNativeChannel*> opened;

  bool supports_pinned_profile(const lab_state::AgentInstance& instance, bool fine) override;
  std::expected<FrozenResourceSet, Kind> freeze_resource_selection(const ResourceOwner& owner,
                                                                   const json::Value& selection) override;
  std::expected<FrozenResourceSet, Kind> freeze_pinned_resources(const ResourceOwner& owner, std::string_view scope,
                                                                 const json::Value& requested) override;
  std::expected<void, Kind> verify_frozen_resources(const ResourceOwner& owner,
                                                    const FrozenResourceSet& frozen) override;
  LaunchReadiness launch_readiness(const lab_state::AgentInstance& instance) override;
  ReadinessChecker readiness_checker() override;
  std::vector<ResourceCatalogEntry> resource_catalog() override;
  std::expected<std::vector<ResourceCatalogEntry>, Kind> try_resource_catalog() override;
  std::expected<SkillDocument, Kind> load_skill_file(std::string_view skill_id,
                                                     std::optional<std::string_view> file_name) override;
  std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session(NativeLaunchRequest request) override;
  std::expected<std::unique_ptr<NativeChannel>, HostFailure> open_session_forked(NativeLaunchRequest request,
                                                                                 std::string fork_source) override;
  std::optional<ProcessExit> wait_process_closed(const ProcessKey& process, std::chrono::milliseconds limit) override;
  std::expected<void, Kind> confirm_acp_resume(const ResumeBinding& binding) override;
  std::string native_version(const lab_state::AgentInstance& instance) override;
  std::expected<std::string, HostFailure> probe_native_version(const lab_state::AgentInstance& instance) override;
  RuntimeLaunchPlan runtime_launch(const lab_state::AgentInstance& instance, bool flag) override;
  RuntimeLaunchPlan runtime_launch_for(const lab_state::AgentInstance& instance, bool flag,
                                       std::string_view text) override;
  std::optional<std::string> native_current_model(const lab_state::AgentInstance& instance,
                                                  std::string_view project) override;
  std::optional<std::string> profile_current_model(const lab_state::AgentInstance& instance,
                                                   const ProjectLocation& location) override;
  std::optional<NativeSettingsMenu> settings_menu(const lab_state::AgentInstance& instance,
                                                  const ProjectLocation& location) override;
  bool supports_summary_only(const lab_state::AgentInstance& instance) override;
  CompactionVerdict compaction_notice(const lab_state::AgentInstance& instance, lab_state::ControlMode mode,
                                      bool summary_only) override;
  bool supports_control_mode(const lab_state::AgentInstance& instance, lab_state::ControlMode mode) override;
  bool owns_native_config(const lab_state::AgentInstance& instance, std::string_view path) override;
  bool owns_native_config_pair(const lab_state::AgentInstance& instance, std::string_view path,
                               std::string_view second_path) override;
  bool native_config_reloads_live(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                                  std::string_view second_path) override;
  std::string restart_advice(const lab_state::AgentInstance& instance,
                             const std::vector<std::string>& changed_categories, bool native_config) override;
  bool supports_lab_tools(const lab_state::AgentInstance& instance) override;
  bool supports_exact_resume(const lab_state::AgentInstance& instance) override;
  bool supports_idle_parking(const lab_state::AgentInstance& instance) override;
  ModelChoiceSupport model_choice_support(const lab_state::AgentInstance& instance,
                                          const ProjectLocation& location) override;
  bool config_change_affects(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                             std::string_view workspace) override;
  bool config_change_shared(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                            std::string_view workspace) override;
  bool restart_applies_settings(const lab_state::AgentInstance& instance) override;

 private:
  std::expected<std::unique_ptr<NativeChannel>, HostFailure> open(std::string_view name, NativeLaunchRequest request,
                                                                  std::optional<std::string> fork_source);
};

}  // namespace korvelin::collab::engine::testing
