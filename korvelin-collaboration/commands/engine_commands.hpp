#pragma once
// The commands the engine issues through the command executor for its own
// work and for the user's engine operations: restarts of instances, the
// service's pause and convergence, answers, stops and recovery, native
// questions and permission requests, turn summaries and compactions,
// re-grounding, resume and executor retries, parked sessions and the
// coordinator handoff fence.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change. The changes are
// exposed in `changes` so that they can be checked on a document alone.
// Only "without_coordinator", "scoped_control" and "recover" pass an
// expected version; every other command applies to the current version and
// is never refused for a stale one or a pending handoff.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

using store::CollaborationStore;
using store::ErrorKind;
using store::ExpectedVersion;
using store::StoreResult;
using Applied = StoreResult<store::CommandOutcome<void>>;

// Texts the engine's commands leave in the document.
namespace engine_texts {
inline constexpr std::string_view failed_restart_prefix = "原进程已安全关闭，但恢复同一 Lab 会话未成功：";
inline constexpr std::string_view restart_deferred = "服务已重启，原尝试已结束；下次启动沿用当前配置。";
inline constexpr std::string_view restart_mcp_cancelled = "原 Lab owner 已结束，旧调用不重放；未保存的结果仍未知。";
inline constexpr std::string_view restart_question_closed = "原生进程已结束，旧提问已保留。";
inline constexpr std::string_view reopen_unknown = "原 Lab owner 已结束，原调用的结果或回流记录未保存。";
inline constexpr std::string_view scope_stopped = "用户或主控停止了发起请求的工作范围。";
inline constexpr std::string_view recovery_checked = "用户已核对旧会话和工具调用副作用，旧请求不重放。";
inline constexpr std::string_view stopped_question = "停止或取消已生效，此原生请求不再接受答复。";
inline constexpr std::string_view native_refusal = "用户选择不回答";
inline constexpr std::string_view native_request_ended = "原生请求已结束。";
inline constexpr std::string_view native_turn_gone = "原生请求所属轮次已停止、取消或失效；答复不会投递到其他轮次。";
inline constexpr std::string_view session_closed_mcp = "发起会话被停止或仍有未确认结束的轮次。";
inline constexpr std::string_view session_closed_question = "原生进程已关闭，不能继续回答此请求。";
inline constexpr std::string_view turn_ended_question = "原生轮次已结束，不能继续回答此请求。";
inline constexpr std::string_view parked_run_stopped = "用户或主控已结束此运行；原问题保留在任务记录中。";
inline constexpr std::string_view compaction_stopped = "用户已停止上下文压缩，当前上下文已保留。";
}  // namespace engine_texts

// ---- Inputs ----

// One transition of an instance's restart: the new state with its
// explanation, and the extras that the failed and the resumed transitions
// carry.
struct RestartProgressUpdate {
  store::RestartProgress state = store::RestartProgress::Restarting;
  std::optional<std::string> reason;
  std::optional<bool> fresh_process;             // set by a failed restart
  std::optional<std::string> native_session_id;  // set by a resumed restart
};
// The explanation of a restart whose new process could not start.
std::string failed_restart_reason(vocab::CollaborationErrorKind error);

// What a service restart left behind, as the opening of the engine found it.
struct RestartConvergence {
  std::set<std::string> interrupted_sessions;
  std::set<std::string> kept_executor_retries;  // keys of `executor_retries` still named
  std::set<std::string> kept_startup_failures;  // sessions of `session_startup_failures` still named
};

// The user's recovery of a blocked coordinator session, with what the
// engine found before the command.
struct ResumeBlocker {
  std::string session_id;
  bool confirmable = false;
};
struct RecoverySubject {
  std::string session_id;
  std::string attempt_id;                // the session record's latest creation attempt
  std::vector<std::string> turns;        // the session's open turns
  std::optional<ResumeBlocker> blocker;  // what `session::exact_resume_blocker` found
  // The findings of the reported-budget usage totals; none when the budget
  // sets no limit and no totals were read.
  std::optional<std::vector<std::uint32_t>> budget_findings;
};

// A user's or coordinator's answer to a question.
struct QuestionAnswerInput {
  std::string question_id;
  std::string text;
  std::optional<std::string> coordinator_id;
  bool may_settle = true;  // false when the question's task no longer takes answers
  std::uint64_t answered_at_ms = 0;
};

// A native question's answer (`answer` none for a refusal).
struct NativeAnswer {
  std::optional<std::string> answer;
  std::optional<std::string> coordinator_id;
  bool session_live = false;  // the question's native session is still live
  std::uint64_t answered_at_ms = 0;
};

enum class ResumeFailureKind : std::uint8_t { ResumeExited, ResumeReopen };
enum class CompactionStatus : std::uint8_t { Compacted, Failed };

// The automatic resume retry of a session whose native resume failed.
struct ResumeRetryPlan {
  std::string instance_id;
  std::string failed_attempt_id;
  std::optional<lab_state::WorkerAssignment> worker;
  std::uint8_t attempts = 1;  // 1 to 3
  bool summary_only = false;
};

namespace changes {

void record_restart_progress(lab_state::LabState& state, std::string_view instance_id, std::string_view restart_command_id,
                             const RestartProgressUpdate& update);
void converge_after_restart(lab_state::LabState& state, const RestartConvergence& convergence);
void pause_for_shutdown(lab_state::LabState& state);
StoreResult<void> reopen_mcp_calls(lab_state::LabState& state, const std::vector<std::string>& approval_ids);
StoreResult<void> register_coordinator_session(lab_state::LabState& state, std::string_view session_id,
                                               const std::optional<std::string>& launch_recovery_id);
StoreResult<void> start_without_coordinator(lab_state::LabState& state, const std::vector<std::string>& executor_ids,
                                            lab_state::ControlMode mode);
bool prune_idle_auto_instance(lab_state::LabState& state, std::string_view instance_id);
StoreResult<void> answer_question(lab_state::LabState& state, std::string_view command_id, const QuestionAnswerInput& input);
void stop_scope(lab_state::LabState& state, std::string_view command_id, const lab_state::WireScope& scope, std::optional<bool> silent_exit,
                std::vector<lab_state::ControlBinding> work);
StoreResult<void> recover_session(lab_state::LabState& state, std::string_view command_id, const RecoverySubject& subject);
StoreResult<void> resolve_session_recovery(lab_state::LabState& state, std::string_view decision_command_id,
                                           const lab_state::SessionRecoveryRequest& request);
StoreResult<void> answer_native_question(lab_state::LabState& state, std::string_view command_id,
                                         std::string_view question_id, const NativeAnswer& answer);
StoreResult<void> set_native_answer_delivery(lab_state::LabState& state, std::string_view question_id,
                                             lab_state::NativeResponseDelivery delivery);
StoreResult<void> close_native_question(lab_state::LabState& state, std::string_view question_id);
StoreResult<void> invalidate_native_question(lab_state::LabState& state, std::string_view question_id);
void resolve_native_request_approval(lab_state::LabState& state, std::string_view approval_id);
StoreResult<void> record_permission_answer_write(lab_state::LabState& state, std::string_view approval_id, bool written);
void close_session_permissions(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                               bool settle_mcp_calls);
void end_turn_permissions(lab_state::LabState& state, std::string_view turn_id);
StoreResult<void> settle_pending_compaction(lab_state::LabState& state, std::string_view session_id,
                                            std::string_view approval_id, CompactionStatus status,
                                            std::string_view message);
void record_resume_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                                   std::string_view code, bool remove);
void record_resume_retry_started(lab_state::LabState& state, std::string_view session_id, std::string_view failed_attempt_id,
                                 std::string_view started_attempt_id, const std::optional<lab_state::WorkerAssignment>& worker);
void schedule_executor_retry(lab_state::LabState& state, std::string_view key, std::string_view failed_turn, bool tools_ran,
                             std::uint64_t now_ms);
void unpark_session(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id);
void resolve_parked_run_stop(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                             std::string_view task_id, std::string_view run_id);

}  // namespace changes

// ---- Commands ----
// Fresh-id commands answer the id they were recorded under.

StoreResult<std::string> record_restart_progress(CollaborationStore& store, std::string_view instance_id,
                                                 std::string_view restart_command_id,
                                                 const RestartProgressUpdate& update);
StoreResult<std::string> converge_after_restart(CollaborationStore& store, const RestartConvergence& convergence);
StoreResult<std::string> pause_for_shutdown(CollaborationStore& store);
StoreResult<std::string> reopen_mcp_calls(CollaborationStore& store, const std::vector<std::string>& approval_ids);
// "<session>-retry-creation"; `launch_recovery_id` is the session recovery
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
// `work` is the running and queued work that the caller collected in the
// scope.
Applied stop_scope(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                   const lab_state::WireScope& scope, std::optional<bool> silent_exit, std::vector<lab_state::ControlBinding> work);
// Both confirmations must be given (InvalidInput). Refusals:
// InvalidTransition (no confirmable blocker of this session),
// AuthorizationRequired, BudgetExhausted, BudgetUsageUnknown,
// ReportedBudgetExhausted.
Applied recover_session(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                        bool process_stopped, bool effects_checked, const RecoverySubject& subject);
// "<decision>-resolved": moves the pending recovery into the results.
Applied resolve_session_recovery(CollaborationStore& store, std::string_view decision_command_id,
                                 const lab_state::SessionRecoveryRequest& request);
// "<question>-observed".
Applied record_native_question(CollaborationStore& store, const lab_state::Question& question);
Applied answer_native_question(CollaborationStore& store, std::string_view command_id, std::string_view question_id,
                               const NativeAnswer& answer);
// The delivery of a native answer: "question-response-<hex>" marks it
// "reconcile" before the answer is handed over (its id is answered), then
// "<that id>-queued" or "-not-queued" records whether the session took it.
StoreResult<std::string> begin_native_answer_delivery(CollaborationStore& store, std::string_view question_id);
Applied finish_native_answer_delivery(CollaborationStore& store, std::string_view response_command_id,
                                      std::string_view question_id, bool queued);
// "<question>-write-<n>": "written", or "reconcile" when the outcome is
// uncertain.
Applied record_native_answer_write(CollaborationStore& store, std::string_view question_id,
                                   std::uint64_t write_number, bool written);
Applied close_native_question(CollaborationStore& store, std::string_view question_id);
Applied invalidate_native_question(CollaborationStore& store, std::string_view question_id);
// "<approval>-resolved".
Applied resolve_native_request_approval(CollaborationStore& store, std::string_view approval_id);
// "<approval>-write-<native request>".
Applied record_permission_answer_write(CollaborationStore& store, std::string_view approval_id,
                                       std::string_view native_request, bool written);
Applied close_session_permissions(CollaborationStore& store, std::string_view session_id,
                                  std::string_view attempt_id, bool settle_mcp_calls);
Applied end_turn_permissions(CollaborationStore& store, std::string_view turn_id);
// "<turn>-summary-result". The request keeps whether the turn's input
// delivery was unconfirmed, the byte length of the summary the coordinator
// returned and the summary text as the report keeps it.
Applied record_summary_result(CollaborationStore& store, std::string_view turn_id, summary::SummaryReport report,
                              bool input_unconfirmed, std::optional<std::uint64_t> returned_length,
                              const std::optional<std::string>& kept_summary);
// "<approval>-context-compaction-<status>"; `session_id` is the key of the
// pending compaction (the coordinator's session).
Applied settle_pending_compaction(CollaborationStore& store, std::string_view instance_id,
                                  std::string_view session_id, std::string_view approval_id,
                                  CompactionStatus status, std::string_view message);
// A clock before 1970 is Storage, before anything is written.
StoreResult<std::string> mark_reground_pending(CollaborationStore& store, std::string_view session_id,
                                               std::string_view attempt_id, lab_state::ContextRegroundReason reason,
                                               const support::Clock& clock);
StoreResult<std::string> record_native_model_menu(CollaborationStore& store, std::string_view instance_id,
                                                  const lab_state::ObservedNativeModelMenu& menu);
// "<attempt>-resume-exited-recorded" or "-resume-reopen-recorded"; with
// `remove` the session's start-up failure is dropped instead of recorded.
Applied record_resume_startup_failure(CollaborationStore& store, std::string_view session_id,
                                      std::string_view attempt_id, ResumeFailureKind kind, std::string_view code,
                                      bool remove);
// "<failed attempt>-resume-retry": attempts 1, 2, 3 wait 15, 30, 60 s from
// `now_ms`; any other count is InvalidInput.
Applied schedule_resume_retry(CollaborationStore& store, std::string_view session_id, const ResumeRetryPlan& plan,
                              std::uint64_t now_ms);
Applied record_resume_retry_started(CollaborationStore& store, std::string_view session_id,
                                    std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                    const std::optional<lab_state::WorkerAssignment>& worker);
// "executor-retry-<turn>-due" (a clock before 1970 is Storage) and "-end".
Applied schedule_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn,
                                bool tools_ran, const support::Clock& clock);
Applied end_executor_retry(CollaborationStore& store, std::string_view key, std::string_view failed_turn);
// "<attempt>-unparked".
Applied unpark_session(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id);
// "<attempt>-parked-stop-resolved".
Applied resolve_parked_run_stop(CollaborationStore& store, std::string_view session_id, std::string_view attempt_id,
                                std::string_view task_id, std::string_view run_id);
// "<handoff>-fence": from now on commands with an expected version are
// CoordinatorLocked.
Applied fence_handoff(CollaborationStore& store, std::string_view handoff_command_id,
                      const handoff::HandoffConfirmation& confirmation);
// A failed handoff lifts its fence under a fresh "handoff-unfence-" id; a
// failed close of the old coordinator's session under "<handoff>-unfence".
StoreResult<std::string> unfence_failed_handoff(CollaborationStore& store, std::string_view handoff_command_id);
Applied unfence_after_close_failure(CollaborationStore& store, std::string_view handoff_command_id);

}  // namespace korvelin::collab::commands
