#pragma once
// The commands that the engine core issues through the command executor for
// its own work and for the user's engine operations: the service's pause, the
// coordinator's session, work without a coordinator, answers to questions,
// stops of a scope, native permission requests, context compactions and the
// native model menus.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

namespace control_texts {
inline constexpr std::string_view scheduled_restart_blocked = "已请求停止，排定的重启已取消；提示保留，可重新选择。";
inline constexpr std::string_view running_restart_blocked =
    "已请求停止，进行中的重启已取消，不再启动新进程；原进程仍按停止确认关闭，之后启动即使用新配置。";
inline constexpr std::string_view conversation_stopped = "用户停止了本对话。";
}  // namespace control_texts

// A user's or coordinator's answer to a question.
struct QuestionAnswerInput {
  std::string question_id;
  std::string text;
  std::optional<std::string> coordinator_id;
  bool may_settle = true;  // false when the question's task no longer takes answers
  std::uint64_t answered_at_ms = 0;
};

enum class CompactionStatus : std::uint8_t { Compacted, Failed };

// The user's control of a whole conversation; its words are matched byte
// for byte ("Stop" is not "stop").
enum class ControlAction : std::uint8_t { Stop, Pause, Resume };
std::optional<ControlAction> parse_control_action(std::string_view text);
std::string_view control_action_text(ControlAction action);

// A coordinator chosen with its team. `kept_session` is the current
// coordinator's session when the selection keeps it bound.
struct CoordinatorSelection {
  std::string instance_id;
  std::vector<std::string> executor_ids;
  lab_state::ControlMode mode = lab_state::ControlMode::Automatic;
  std::optional<std::string> kept_session;
};

// A permission request of a native agent as the event handler analysed it.
// Its approval lives under the request key (turn id, ":", native request id)
// with the native tool name as its kind.
struct PermissionRequest {
  std::string turn_id;
  std::string request_id;  // the agent's own id of the request
  std::string tool_name;
  std::string summary;
  std::optional<std::string> task_id;
  std::string instance_id;
  std::string session_id;
  std::optional<std::string> run_id;
  std::optional<std::uint32_t> revision;
  bool allow_available = false;
  bool high_risk = false;
  json::Value risk_warnings = json::Value::array();
  bool automatic = false;
  bool lab_bridge_auto = false;
  bool auto_denied_invalid_args = false;
  json::Value auto_deny_reason;  // null unless the arguments were refused
  std::optional<std::string> tool_item_id;
  std::optional<json::Value> fine_rule;  // the Fine-mode rule that covers the request

  std::string key() const { return turn_id + ":" + request_id; }
};

// Restart targets deferred per setting name, names in ascending order.
using DeferredRestarts = std::map<std::string, std::vector<lab_state::RestartTarget>>;

namespace changes {

void pause_for_shutdown(lab_state::LabState& state);
StoreResult<void> register_coordinator_session(lab_state::LabState& state, std::string_view session_id,
                                               const std::optional<std::string>& launch_recovery_id);
StoreResult<void> start_without_coordinator(lab_state::LabState& state, const std::vector<std::string>& executor_ids,
                                            lab_state::ControlMode mode);
bool prune_idle_auto_instance(lab_state::LabState& state, std::string_view instance_id);
StoreResult<void> answer_question(lab_state::LabState& state, std::string_view command_id,
                                  const QuestionAnswerInput& input);
void stop_scope(lab_state::LabState& state, std::string_view command_id, const lab_state::WireScope& scope,
                std::optional<bool> silent_exit, std::vector<lab_state::ControlBinding> work);
void resolve_native_request_approval(lab_state::LabState& state, std::string_view approval_id);
StoreResult<void> record_permission_answer_write(lab_state::LabState& state, std::string_view approval_id,
                                                 bool written);
void close_session_permissions(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                               bool settle_mcp_calls);
void end_turn_permissions(lab_state::LabState& state, std::string_view turn_id);
StoreResult<void> settle_pending_compaction(lab_state::LabState& state, std::string_view session_id,
                                            std::string_view approval_id, CompactionStatus status,
                                            std::string_view message);

// Stops, pauses and resumes of the whole conversation. A stop blocks the
// pending restarts, stores `bindings` under `command_id` and settles the open
// outside tool calls; every action clears the pause for shutdown, and
// `detach_session` leaves the coordinator only while it is still its session.
void apply_control(lab_state::LabState& state, ControlAction action, const std::optional<std::string>& detach_session,
                   std::string_view command_id, std::vector<lab_state::ControlBinding> bindings);
// Restarts that have not started a new process yet become blocked.
void block_restarts_on_stop(lab_state::LabState& state);
void record_permission_request(lab_state::LabState& state, const PermissionRequest& request);
// NotFound for an instance or executor that is not an instance (checked
// first), InvalidInput for more than 16 executors or one named twice.
StoreResult<void> check_coordinator_selection(const lab_state::LabState& state, const CoordinatorSelection& selection);
// The check above, then the selection.
StoreResult<void> select_coordinator(lab_state::LabState& state, const CoordinatorSelection& selection);
// A never configured authorization gets native configuration and model
// calls; every one becomes configured.
void grant_blank_authorization(lab_state::ModelAuthorization& authorization);
// Adds the setting names and the targets to the instance's marker (created
// when absent) and moves its revision to the version this command writes.
// With `applied_version` the change is one of the native configuration,
// otherwise of the instance's settings. No targets: nothing changes.
void mark_restart(lab_state::LabState& state, std::string_view instance_id,
                  const std::vector<lab_state::RestartTarget>& targets, const std::set<std::string>& names,
                  std::optional<std::uint64_t> applied_version = std::nullopt);
void record_runtime_settings_restarts(lab_state::LabState& state, std::string_view instance_id,
                                      const std::set<std::string>& applied, const DeferredRestarts& deferred);
void clear_recycled_restart(lab_state::LabState& state, std::string_view instance_id, std::string_view session_id);
void forget_worker_resume(lab_state::LabState& state, std::string_view session_id);
void store_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                           std::string_view code, std::optional<lab_state::TurnError> error);
void clear_startup_failure(lab_state::LabState& state, std::string_view session_id);

}  // namespace changes

StoreResult<std::string> pause_for_shutdown(CollaborationStore& store);
// "<session>-bind", before the session's process starts, so that the
// coordinator stays bound to it whatever the start does;
// `launch_recovery_id` is the session recovery
// that this launch carries out, if any.
Applied register_coordinator_session(CollaborationStore& store, std::string_view session_id,
                                     const std::optional<std::string>& launch_recovery_id);
// More than 16 executors or one named twice: InvalidInput; one that is not
// an instance: NotFound.
Applied start_without_coordinator(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                                  const std::vector<std::string>& executor_ids, lab_state::ControlMode mode);
// "<resolution>-<instance>-prune"; the value tells whether the instance was
// removed.
StoreResult<store::CommandOutcome<bool>> prune_idle_auto_instance(CollaborationStore& store,
                                                                  std::string_view resolution_id,
                                                                  std::string_view instance_id);
// The answer text: at most 16384 bytes, passing the text check
// (InvalidInput); NotFound for an unknown question.
Applied answer_question(CollaborationStore& store, std::string_view command_id, const QuestionAnswerInput& input);
// [v or null,["scoped_control","stop",scope(,notify)]]: the request text of
// a scoped stop, for the replay check that comes before its command.
StoreResult<std::string> stop_scope_request(ExpectedVersion expected, const lab_state::WireScope& scope,
                                            std::optional<bool> notify);
// `work` is the running and queued work that the caller collected in the
// scope.
Applied stop_scope(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                   std::vector<lab_state::ControlBinding> work);
// "<approval>-resolved".
Applied resolve_native_request_approval(CollaborationStore& store, std::string_view approval_id);
// "<approval>-write-<native request>".
Applied record_permission_answer_write(CollaborationStore& store, std::string_view approval_id,
                                       std::string_view native_request, bool written);
Applied close_session_permissions(CollaborationStore& store, std::string_view session_id,
                                  std::string_view attempt_id, bool settle_mcp_calls);
Applied end_turn_permissions(CollaborationStore& store, std::string_view turn_id);
// "<approval>-context-compaction-<status>"; `session_id` is the key of the
// pending compaction (the coordinator's session).
Applied settle_pending_compaction(CollaborationStore& store, std::string_view instance_id,
                                  std::string_view session_id, std::string_view approval_id,
                                  CompactionStatus status, std::string_view message);
// [v,["send",text]] under the caller's id and expected version, the text
// as given; it changes nothing but the version (the message is stored
// apart, after it).
Applied send_message(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                     std::string_view text);
// [v,["control",action]] under the caller's id and expected version.
Applied control_conversation(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                             ControlAction action, std::vector<lab_state::ControlBinding> bindings,
                             const std::optional<std::string>& detach_session);
// "<request key>-observed": [null,[tool name,summary]].
Applied record_permission_request(CollaborationStore& store, const PermissionRequest& request);
// [v,[instance,[executors],mode]] under the caller's id: the executor checks
// `versions.check`, the request keeps `versions.stored` (the caller's).
// `notice` writes the switch notice inside the command's transaction.
Applied select_coordinator(CollaborationStore& store, std::string_view command_id, const store::CommandVersions& versions,
                           const CoordinatorSelection& selection, const store::InTransaction& notice = {});
// "<triggering command>-runtime-settings":
// [null,[instance,[applied names],{name:[targets],...}]].
Applied record_runtime_settings(CollaborationStore& store, std::string_view triggering_id, std::string_view instance_id,
                                const std::set<std::string>& applied, const DeferredRestarts& deferred);
// A fresh "clear-recycled-restart-" id: [null,[instance,session]].
StoreResult<std::string> clear_recycled_restart(CollaborationStore& store, std::string_view instance_id,
                                                std::string_view session_id);
// A fresh "live-setting-rejected-" id: [null,[session,[names]]]; the
// session's target joins the instance's marker.
StoreResult<std::string> mark_live_setting_restart(CollaborationStore& store, std::string_view instance_id,
                                                   const lab_state::RestartTarget& target,
                                                   const std::vector<std::string>& names);
// "<latest attempt>-recovery-started": [null,session].
Applied forget_worker_resume(CollaborationStore& store, std::string_view latest_attempt_id,
                             std::string_view session_id);
// "<attempt>-startup-failure": [null,[session,attempt,code]].
Applied store_startup_failure(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                              std::string_view code, const std::optional<lab_state::TurnError>& error);
// "<attempt>-startup-restored": [null,session].
Applied clear_startup_failure(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id);
// A fresh "problem-" id: [null,text]; the conversation pauses.
StoreResult<std::string> pause_for_problem(CollaborationStore& store, std::string_view text);

StoreResult<std::string> record_native_model_menu(CollaborationStore& store, std::string_view instance_id,
                                                  const lab_state::ObservedNativeModelMenu& menu);

}  // namespace korvelin::collab::commands
