#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"

#include <algorithm>
#include <utility>

namespace korvelin::collab::engine::testing {

namespace {

using Obj = json::Value;

Obj instance_args(const lab_state::AgentInstance& instance) { return Obj{{"instance", instance.instance_id}}; }

std::string_view mode_word(lab_state::ControlMode mode) {
  return mode == lab_state::ControlMode::Fine ? "fine" : "automatic";
}

Obj request_args(const NativeLaunchRequest& request) {
  Obj args{{"instance", request.instance.instance_id},
           {"session_id", request.session_id},
           {"attempt_id", request.attempt_id},
           {"bridge_url", request.bridge_url},
           {"bridge_token", request.bridge_token},
           {"program_version", request.program_version},
           {"summary_only", request.summary_only},
           {"control_mode", mode_word(request.control_mode)}};
  if (request.resume_native_session_id) args["resume_native_session_id"] = *request.resume_native_session_id;
  return args;
}

}  // namespace

void CallLog::record(std::string name, json::Value arguments) {
  calls_.push_back(RecordedCall{std::move(name), std::move(arguments)});
}

std::size_t CallLog::count(std::string_view name) const {
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const RecordedCall& call) { return call.name == name; }));
}

std::vector<RecordedCall> CallLog::of(std::string_view name) const {
  std::vector<RecordedCall> found;
  for (const RecordedCall& call : calls_) {
    if (call.name == name) found.push_back(call);
  }
  return found;
}

// ---- FakeNativeChannel ----

FakeNativeChannel::FakeNativeChannel(std::shared_ptr<CallLog> call_log, std::string session)
    : log(std::move(call_log)), session_id(std::move(session)) {}

void FakeNativeChannel::note(std::string_view name, json::Value arguments) {
  arguments["session"] = session_id;
  log->record("channel." + std::string(name), std::move(arguments));
}

bool FakeNativeChannel::is_ready() {
  note("is_ready");
  return ready;
}

std::shared_ptr<const json::Value> FakeNativeChannel::header_capture() {
  note("header_capture");
  return nullptr;
}

std::expected<std::uint64_t, Kind> FakeNativeChannel::submit_turn_input(std::string_view turn_id,
                                                                        std::string_view text) {
  note("submit_turn_input", Obj{{"turn_id", turn_id}, {"text", text}});
  if (submit_error) return std::unexpected(*submit_error);
  return next_serial++;
}

std::expected<json::Value, Kind> FakeNativeChannel::compact_context() {
  note("compact_context");
  if (compact_error) return std::unexpected(*compact_error);
  return json::Value();
}

bool FakeNativeChannel::compaction_available() {
  note("compaction_available");
  return compaction_is_available;
}

std::optional<CurrentTurnTarget> FakeNativeChannel::current_turn_target() {
  note("current_turn_target");
  return turn_target;
}

std::expected<std::uint64_t, Kind> FakeNativeChannel::send_manual_input(std::string_view message_id,
                                                                        const CurrentTurnTarget& target,
                                                                        std::string_view text) {
  note("send_manual_input", Obj{{"message_id", message_id}, {"turn_key", target.turn_key}, {"text", text}});
  if (submit_error) return std::unexpected(*submit_error);
  return next_serial++;
}

std::expected<std::uint64_t, Kind> FakeNativeChannel::interrupt_turn(std::string_view turn_id) {
  note("interrupt_turn", Obj{{"turn_id", turn_id}});
  if (interrupt_error) return std::unexpected(*interrupt_error);
  return next_serial++;
}

std::expected<json::Value, Kind> FakeNativeChannel::answer_permission(std::string_view request_id,
                                                                      std::string_view decision) {
  note("answer_permission", Obj{{"request_id", request_id}, {"decision", decision}});
  if (answer_error) return std::unexpected(*answer_error);
  return json::Value();
}

std::expected<json::Value, Kind> FakeNativeChannel::answer_permission_with_message(std::string_view request_id,
                                                                                   std::string_view decision,
                                                                                   std::string_view text) {
  note("answer_permission_with_message", Obj{{"request_id", request_id}, {"decision", decision}, {"text", text}});
  if (answer_error) return std::unexpected(*answer_error);
  return json::Value();
}

std::expected<json::Value, Kind> FakeNativeChannel::answer_question(std::string_view question_id,
                                                                    const json::Value& answer) {
  note("answer_question", Obj{{"question_id", question_id}, {"answer", answer}});
  if (answer_error) return std::unexpected(*answer_error);
  return json::Value();
}

std::expected<std::vector<ChannelEvent>, Kind> FakeNativeChannel::drain_events(std::size_t max_count) {
  note("drain_events", Obj{{"max_count", max_count}});
  if (drain_error) return std::unexpected(*drain_error);
  const std::size_t taken = std::min(max_count, events.size());
  std::vector<ChannelEvent> batch(std::make_move_iterator(events.begin()),
                                  std::make_move_iterator(events.begin() + static_cast<std::ptrdiff_t>(taken)));
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(taken));
  return batch;
}

std::optional<Instant> FakeNativeChannel::next_deadline() {
  note("next_deadline");
  return deadline;
}

std::optional<Instant> FakeNativeChannel::last_activity() {
  note("last_activity");
  return activity;
}

std::optional<json::Value> FakeNativeChannel::process_observation() {
  note("process_observation");
  return std::nullopt;
}

std::uint8_t FakeNativeChannel::park_state() {
  note("park_state");
  return park;
}

std::optional<json::Value> FakeNativeChannel::model_menu() {
  note("model_menu");
  return menu;
}

std::optional<json::Value> FakeNativeChannel::settings_state() {
  note("settings_state");
  return settings;
}

StopOutcome FakeNativeChannel::close() {
  note("close");
  if (stop_outcome.ended) ended = true;
  return stop_outcome;
}

StopOutcome FakeNativeChannel::stop(std::chrono::nanoseconds grace) {
  note("stop", Obj{{"grace_ns", grace.count()}});
  if (stop_outcome.ended) ended = true;
  return stop_outcome;
}

std::optional<json::Value> FakeNativeChannel::usage() {
  note("usage");
  return std::nullopt;
}

std::optional<json::Value> FakeNativeChannel::current_model() {
  note("current_model");
  return std::nullopt;
}

std::optional<LaunchToolProjection> FakeNativeChannel::launch_tool_projection() {
  note("launch_tool_projection");
  return projection;
}

std::optional<json::Value> FakeNativeChannel::published_identity() {
  note("published_identity");
  return std::nullopt;
}

std::optional<json::Value> FakeNativeChannel::driver_record() {
  note("driver_record");
  return std::nullopt;
}

std::expected<LiveSettingOutcomes, Kind> FakeNativeChannel::apply_live_settings(const LiveSettings& settings_) {
  Obj args{{"model_changed", settings_.model_changed},
           {"reasoning_effort_changed", settings_.reasoning_effort_changed},
           {"service_tier_changed", settings_.service_tier_changed},
           {"fast_mode_changed", settings_.fast_mode_changed},
           {"ultracode_changed", settings_.ultracode_changed}};
  if (settings_.model) args["model"] = *settings_.model;
  note("apply_live_settings", std::move(args));
  if (live_settings_error) return std::unexpected(*live_settings_error);
  return live_settings_outcomes;
}

std::expected<bool, Kind> FakeNativeChannel::set_control_mode(lab_state::ControlMode mode) {
  note("set_control_mode", Obj{{"mode", mode_word(mode)}});
  if (control_mode_error) return std::unexpected(*control_mode_error);
  return control_mode_needs_restart;
}

bool FakeNativeChannel::needs_replacement() {
  note("needs_replacement");
  return replacement_needed;
}

std::expected<void, Kind> FakeNativeChannel::check_control_mode(lab_state::ControlMode mode) {
  note("check_control_mode", Obj{{"mode", mode_word(mode)}});
  if (control_mode_error) return std::unexpected(*control_mode_error);
  return {};
}

CloseReport FakeNativeChannel::continue_close(std::chrono::milliseconds wait) {
  note("continue_close", Obj{{"wait_ms", wait.count()}});
  if (close_report.finished) ended = true;
  return close_report;
}

bool FakeNativeChannel::has_ended() {
  note("has_ended");
  return ended;
}

std::optional<NativeRetrySnapshot> FakeNativeChannel::native_retry_state() {
  note("native_retry_state");
  return retry;
}

std::optional<Instant> FakeNativeChannel::retry_notice_at() {
  note("retry_notice_at");
  return retry_notice;
}

std::optional<bool> FakeNativeChannel::is_busy() {
  note("is_busy");
  return busy;
}

// ---- FakeNativeHost ----

FakeNativeHost::FakeNativeHost(std::shared_ptr<CallLog> call_log) : log(std::move(call_log)) {}

bool FakeNativeHost::supports_pinned_profile(const lab_state::AgentInstance& instance, bool fine) {
  Obj args = instance_args(instance);
  args["fine"] = fine;
  log->record("supports_pinned_profile", std::move(args));
  return capable;
}

std::expected<FrozenResourceSet, Kind> FakeNativeHost::freeze_resource_selection(const ResourceOwner& owner,
                                                                                 const json::Value& selection) {
  log->record("freeze_resource_selection", Obj{{"owner", owner}, {"selection", selection}});
  return FrozenResourceSet(json::Value::object());
}

std::expected<FrozenResourceSet, Kind> FakeNativeHost::freeze_pinned_resources(const ResourceOwner& owner,
                                                                               std::string_view scope,
                                                                               const json::Value& requested) {
  log->record("freeze_pinned_resources", Obj{{"owner", owner}, {"scope", scope}, {"requested", requested}});
  return FrozenResourceSet(json::Value::object());
}

std::expected<void, Kind> FakeNativeHost::verify_frozen_resources(const ResourceOwner& owner,
                                                                  const FrozenResourceSet& frozen) {
  log->record("verify_frozen_resources", Obj{{"owner", owner}, {"frozen", frozen}});
  return {};
}

LaunchReadiness FakeNativeHost::launch_readiness(const lab_state::AgentInstance& instance) {
  log->record("launch_readiness", instance_args(instance));
  return readiness;
}

ReadinessChecker FakeNativeHost::readiness_checker() {
  log->record("readiness_checker");
  return [answer = readiness](const lab_state::AgentInstance&) { return answer; };
}

std::vector<ResourceCatalogEntry> FakeNativeHost::resource_catalog() {
  log->record("resource_catalog");
  return {};
}

std::expected<std::vector<ResourceCatalogEntry>, Kind> FakeNativeHost::try_resource_catalog() {
  log->record("try_resource_catalog");
  return std::vector<ResourceCatalogEntry>{};
}

std::expected<SkillDocument, Kind> FakeNativeHost::load_skill_file(std::string_view skill_id,
                                                                   std::optional<std::string_view> file_name) {
  Obj args{{"skill_id", skill_id}};
  if (file_name) args["file_name"] = *file_name;
  log->record("load_skill_file", std::move(args));
  return std::unexpected(Kind(Kind::NotFound));
}

std::expected<std::unique_ptr<NativeChannel>, HostFailure> FakeNativeHost::open(
    std::string_view name, NativeLaunchRequest request, std::optional<std::string> fork_source) {
  Obj args = request_args(request);
  if (fork_source) args["fork_source"] = *fork_source;
  log->record(std::string(name), std::move(args));
  const std::string session = request.session_id;
  open_requests.push_back(std::move(request));
  if (open_failure) return std::unexpected(*open_failure);
  auto channel = std::make_unique<FakeNativeChannel>(log, session);
  if (prepare_channel) prepare_channel(*channel);
  opened.push_back(channel.get());
  return std::unique_ptr<NativeChannel>(std::move(channel));
}

std::expected<std::unique_ptr<NativeChannel>, HostFailure> FakeNativeHost::open_session(NativeLaunchRequest request) {
  return open("open_session", std::move(request), std::nullopt);
}

std::expected<std::unique_ptr<NativeChannel>, HostFailure> FakeNativeHost::open_session_forked(
    NativeLaunchRequest request, std::string fork_source) {
  return open("open_session_forked", std::move(request), std::move(fork_source));
}

std::optional<ProcessExit> FakeNativeHost::wait_process_closed(const ProcessKey& process,
                                                               std::chrono::milliseconds limit) {
  log->record("wait_process_closed", Obj{{"process", process}, {"limit_ms", limit.count()}});
  return ProcessExit(Obj{{"code", 0}});
}

std::expected<void, Kind> FakeNativeHost::confirm_acp_resume(const ResumeBinding& binding) {
  log->record("confirm_acp_resume", Obj{{"session_id", binding.session_id},
                                        {"instance", binding.run_configuration.instance.instance_id}});
  if (resume_error) return std::unexpected(*resume_error);
  return {};
}

std::string FakeNativeHost::native_version(const lab_state::AgentInstance& instance) {
  log->record("native_version", instance_args(instance));
  return version_text;
}

std::expected<std::string, HostFailure> FakeNativeHost::probe_native_version(const lab_state::AgentInstance& instance) {
  log->record("probe_native_version", instance_args(instance));
  return probed_version;
}

RuntimeLaunchPlan FakeNativeHost::runtime_launch(const lab_state::AgentInstance& instance, bool flag) {
  Obj args = instance_args(instance);
  args["flag"] = flag;
  log->record("runtime_launch", std::move(args));
  return RuntimeLaunchPlan(Obj{{"instance", instance.instance_id}});
}

RuntimeLaunchPlan FakeNativeHost::runtime_launch_for(const lab_state::AgentInstance& instance, bool flag,
                                                     std::string_view text) {
  Obj args = instance_args(instance);
  args["flag"] = flag;
  args["text"] = text;
  log->record("runtime_launch_for", std::move(args));
  return RuntimeLaunchPlan(Obj{{"instance", instance.instance_id}});
}

std::optional<std::string> FakeNativeHost::native_current_model(const lab_state::AgentInstance& instance,
                                                                std::string_view project) {
  Obj args = instance_args(instance);
  args["project"] = project;
  log->record("native_current_model", std::move(args));
  return current_model;
}

std::optional<std::string> FakeNativeHost::profile_current_model(const lab_state::AgentInstance& instance,
                                                                 const ProjectLocation& location) {
  Obj args = instance_args(instance);
  args["conversation_dir"] = location.conversation_dir;
  log->record("profile_current_model", std::move(args));
  return current_model;
}

std::optional<NativeSettingsMenu> FakeNativeHost::settings_menu(const lab_state::AgentInstance& instance,
                                                                const ProjectLocation& location) {
  Obj args = instance_args(instance);
  args["conversation_dir"] = location.conversation_dir;
  log->record("settings_menu", std::move(args));
  return std::nullopt;
}

bool FakeNativeHost::supports_summary_only(const lab_state::AgentInstance& instance) {
  log->record("supports_summary_only", instance_args(instance));
  return capable;
}

CompactionVerdict FakeNativeHost::compaction_notice(const lab_state::AgentInstance& instance,
                                                    lab_state::ControlMode mode, bool summary_only) {
  Obj args = instance_args(instance);
  args["mode"] = mode_word(mode);
  args["summary_only"] = summary_only;
  log->record("compaction_notice", std::move(args));
  return compaction;
}

bool FakeNativeHost::supports_control_mode(const lab_state::AgentInstance& instance, lab_state::ControlMode mode) {
  Obj args = instance_args(instance);
  args["mode"] = mode_word(mode);
  log->record("supports_control_mode", std::move(args));
  return capable;
}

bool FakeNativeHost::owns_native_config(const lab_state::AgentInstance& instance, std::string_view path) {
  Obj args = instance_args(instance);
  args["path"] = path;
  log->record("owns_native_config", std::move(args));
  return capable;
}

bool FakeNativeHost::owns_native_config_pair(const lab_state::AgentInstance& instance, std::string_view path,
                                             std::string_view second_path) {
  Obj args = instance_args(instance);
  args["path"] = path;
  args["second_path"] = second_path;
  log->record("owns_native_config_pair", std::move(args));
  return capable;
}

bool FakeNativeHost::native_config_reloads_live(const lab_state::AgentInstance& instance,
                                                const NativeConfigChange& change, std::string_view second_path) {
  Obj args = instance_args(instance);
  args["change"] = change;
  args["second_path"] = second_path;
  log->record("native_config_reloads_live", std::move(args));
  return capable;
}

std::string FakeNativeHost::restart_advice(const lab_state::AgentInstance& instance,
                                           const std::vector<std::string>& changed_categories, bool native_config) {
  Obj args = instance_args(instance);
  args["changed"] = changed_categories;
  args["native_config"] = native_config;
  log->record("restart_advice", std::move(args));
  return native_config ? advice : "unsupported";
}

bool FakeNativeHost::supports_lab_tools(const lab_state::AgentInstance& instance) {
  log->record("supports_lab_tools", instance_args(instance));
  return capable;
}

bool FakeNativeHost::supports_exact_resume(const lab_state::AgentInstance& instance) {
  log->record("supports_exact_resume", instance_args(instance));
  return capable;
}

bool FakeNativeHost::supports_idle_parking(const lab_state::AgentInstance& instance) {
  log->record("supports_idle_parking", instance_args(instance));
  return capable;
}

ModelChoiceSupport FakeNativeHost::model_choice_support(const lab_state::AgentInstance& instance,
                                                        const ProjectLocation& location) {
  Obj args = instance_args(instance);
  args["conversation_dir"] = location.conversation_dir;
  log->record("model_choice_support", std::move(args));
  return ModelChoiceSupport(Obj{{"model_switch", capable}, {"integrated", capable}});
}

bool FakeNativeHost::config_change_affects(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                                           std::string_view workspace) {
  Obj args = instance_args(instance);
  args["change"] = change;
  args["workspace"] = workspace;
  log->record("config_change_affects", std::move(args));
  return capable;
}

bool FakeNativeHost::config_change_shared(const lab_state::AgentInstance& instance, const NativeConfigChange& change,
                                          std::string_view workspace) {
  Obj args = instance_args(instance);
  args["change"] = change;
  args["workspace"] = workspace;
  log->record("config_change_shared", std::move(args));
  return false;
}

bool FakeNativeHost::restart_applies_settings(const lab_state::AgentInstance& instance) {
  log->record("restart_applies_settings", instance_args(instance));
  return capable;
}

}  // namespace korvelin::collab::engine::testing
