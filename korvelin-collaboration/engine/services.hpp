#pragma once
// The engine's seams into the subsystems that surround it: the start-up
// reconcilers, the native-session operations, the periodic passes of a pump
// pass and the other work that the engine core asks of its neighbours. Each
// is a virtual member whose default answers Ok, empty or none and never
// fails, so that the engine core runs whole before its neighbours exist; a
// neighbour's implementation overrides it, and tests override it to count
// calls or to fail.
//
// Seams take the engine exclusively, as every engine operation does.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/engine/native_host.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-collaboration/registry/project_registration.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/poisonable.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::application {
struct ApplicationService;
}
namespace korvelin::collab::store {
struct CollaborationStore;
}
namespace korvelin::collab::scheduled_checks {
struct ScheduledCheck;
}

namespace korvelin::collab::engine {

struct Engine;
struct CoordinatorInput;

using Status = std::expected<void, Kind>;

// The project registry as the engine reads it.
class ProjectRegistry {
 public:
  virtual ~ProjectRegistry() = default;
  // The registration stored for `project_id`: NotFound when there is none,
  // CorruptStore when it cannot be read, Busy or Storage when the database
  // fails.
  virtual std::expected<registry::ProjectRegistration, Kind> read_project(std::string_view project_id) = 0;
};
// Shared by the service and every engine; a holder that failed while holding
// the lock leaves it poisoned.
using ProjectRegistryHandle = std::shared_ptr<support::Poisonable<std::unique_ptr<ProjectRegistry>>>;

// A run with queued execution messages, with the turn it is running.
struct QueuedRun {
  lab_state::WorkerAssignment assignment;
  std::optional<std::string> active_turn;
  bool operator==(const QueuedRun&) const = default;
};

// How a launch for a member's assignment went.
struct AssignmentLaunch {
  std::optional<std::string> session_key;  // launched under this key
  std::optional<Kind> refused;              // refused with this kind
  std::optional<std::string> waiting;       // the reason the launch waits
  std::optional<json::Value> failure;       // failed before a session existed, with its record
};

class EngineServices {
 public:
  virtual ~EngineServices() = default;

  // ---- Opening a conversation (in the order the opening runs them) ----

  // Confirms the task store's waiting run-turn admissions whose turns the
  // conversation database records.
  virtual Status settle_turn_admissions(application::ApplicationService&, store::CollaborationStore&) { return {}; }
  // Ends the responses that were running when the service stopped, keeping
  // their records, and tells the conversation.
  virtual Status end_interrupted_responses(Engine&) { return {}; }
  // Fails the context compactions that were waiting, keeping the context.
  virtual Status fail_interrupted_compactions(Engine&) { return {}; }
  // Ends the side questions that were running.
  virtual Status end_running_side_questions(Engine&) { return {}; }
  // Builds the member-assignment sources once from earlier tool calls.
  virtual Status bootstrap_assignment_sources(Engine&) { return {}; }
  // Sets the coordinator retry state from the stored turns.
  virtual Status init_coordinator_retry(store::CollaborationStore&) { return {}; }
  // Settles question answers whose delivery was never confirmed. Built
  // already: by default the answer delivery of the governance rules runs.
  virtual Status reconcile_answer_deliveries(Engine& engine);
  // Brings independent review requests in line with their tasks.
  virtual Status reconcile_review_requests(Engine&) { return {}; }
  // Brings automatic resume retries in line with the stored sessions.
  virtual Status reconcile_resume_retries(Engine&) { return {}; }
  // Reopens Lab tool calls whose outcome was never recorded.
  virtual Status reopen_unrecorded_tool_calls(Engine&) { return {}; }
  // Invalidates the MCP service entries of the previous run.
  virtual Status reconcile_mcp_state(Engine&) { return {}; }
  // Brings session recoveries in line with the stored sessions (also the
  // pump's prologue).
  virtual Status reconcile_session_recoveries(Engine&) { return {}; }
  // Queues resumes of the sessions that the restart interrupted.
  virtual Status queue_restart_resumes(Engine&) { return {}; }

  // ---- Native-session operations ----

  // Starts the session's next turn when it has deliverable input and may
  // start one; otherwise nothing.
  virtual Status start_turn(Engine&, std::string_view /*session_key*/) { return {}; }
  // Applies one channel event of the session (turn ends, questions,
  // permissions, tool calls, start-up failures, ...).
  virtual Status handle_native_event(Engine&, std::string_view /*session_key*/, const ChannelEvent&) { return {}; }
  // Hands one event of a side-question session to its side question.
  virtual Status run_side_question(Engine&, std::string_view /*session_key*/, std::string_view /*side_question_id*/,
                                   const ChannelEvent&) {
    return {};
  }
  // Resumes the session's registered native session exactly, under a new
  // attempt (Busy once the pass's start-up allowance is spent).
  virtual Status resume_native_session(Engine&, std::string_view /*session_key*/, bool /*restricted*/) { return {}; }
  // Resumes a registered session for the coordinator through the work gate;
  // the live session's key.
  virtual std::expected<std::optional<std::string>, Kind> resume_session_for_coordinator(
      Engine&, std::string_view /*session_id*/, bool /*restricted*/) {
    return std::nullopt;
  }
  // Resumes a registered session for a member's assignment through the
  // launch gate.
  virtual Status resume_session_if_allowed(Engine&, std::string_view /*session_id*/,
                                           const lab_state::WorkerAssignment&, bool /*restricted*/) {
    return {};
  }
  // Launches a native session for a member's assignment through the work
  // gate.
  virtual std::expected<AssignmentLaunch, Kind> launch_for_assignment(Engine&, std::string_view /*instance_id*/,
                                                                      const lab_state::WorkerAssignment&) {
    return AssignmentLaunch{};
  }
  // Closes the live session's owned process; true while the close still
  // waits for the process.
  virtual std::expected<bool, Kind> close_owned_session(Engine&, std::string_view /*session_key*/) { return false; }
  // Copies the session's latest native observations into its attempt's row.
  virtual Status record_attempt_observations(Engine&, std::string_view /*session_key*/) { return {}; }
  // Records the native model menu the session reported.
  virtual Status record_native_model_menu(Engine&, std::string_view /*session_key*/) { return {}; }
  // Inserts the launch attempt's observation row.
  virtual Status observe_launch_attempt(Engine&, const NativeLaunchRequest&) { return {}; }
  // Settles the session's pending context compaction with an outcome.
  virtual Status settle_pending_compaction(Engine&, std::string_view /*session_id*/, std::string_view /*outcome*/,
                                           std::string_view /*message*/) {
    return {};
  }
  // Closes a registered session's attempt that a launch rejected before any
  // channel existed, when nothing else remains to recover.
  virtual Status settle_early_launch_failure(Engine&, std::string_view /*session_id*/) { return {}; }
  // Ends the permission requests of a turn that ended.
  virtual Status mark_permissions_ended(Engine&, std::string_view /*turn_id*/) { return {}; }
  // Records an answer to a native question and delivers it into the turn.
  virtual Status answer_native_question(Engine&, std::string_view /*command_id*/, std::string_view /*question_id*/,
                                        std::string_view /*answer*/, std::optional<std::string_view> /*principal*/) {
    return {};
  }
  // Delivers recorded native-question answers to their live sessions.
  virtual Status deliver_native_answers(Engine&) { return {}; }
  // The runs with queued execution messages, each with its active turn.
  virtual std::expected<std::vector<QueuedRun>, Kind> collect_queued_runs(Engine&) {
    return std::vector<QueuedRun>{};
  }
  // Queued and running work per instance id.
  virtual std::expected<std::map<std::string, std::uint64_t>, Kind> queued_runs_by_id(Engine&) {
    return std::map<std::string, std::uint64_t>{};
  }

  // ---- Prologue of a scheduling step, in its order ----

  // Writes out the buffered feed changes.
  virtual Status flush_feed_buffer(Engine&) { return {}; }
  // Drops MCP service entries that no longer hold.
  virtual Status invalidate_mcp_state(Engine&) { return {}; }
  // Brings independent review requests in line.
  virtual Status reconcile_independent_reviews(Engine&) { return {}; }
  // (reconcile_session_recoveries, above)
  // Confirms the task store's pending turn admissions whose turns are
  // recorded.
  virtual Status confirm_pending_turn_admissions(Engine&) { return {}; }

  // ---- Quota reset notices ----

  // Posts the quota-reset notices that are due, at most `allowance`; how
  // many it posted.
  virtual std::expected<std::size_t, Kind> post_quota_reset_notices(Engine&, std::uint64_t /*now_ms*/,
                                                                    std::size_t /*allowance*/) {
    return std::size_t{0};
  }

  // ---- Housekeeping after the handoff gate ----

  // Settles the approvals whose reason has gone.
  virtual Status settle_approval_reasons(Engine&) { return {}; }

  // ---- Periodic passes of a scheduling step, in their order ----
  // (the engine's own passes, closing released sessions and driving
  // restarts, run between them at their places)

  // Settles pending context compactions whose time is up.
  virtual Status expire_pending_compactions(Engine&) { return {}; }
  // Acts on idle sessions whose task or run no longer lets them run.
  virtual Status check_idle_worker_tasks(Engine&) { return {}; }
  // -- closing released sessions runs here --
  // Fails native start-ups that stalled.
  virtual Status fail_stalled_startup(Engine&) { return {}; }
  // Resolves the intents of mention sources.
  virtual Status resolve_mention_intents(Engine&) { return {}; }
  // -- driving restarts runs here --
  // Sweeps workers' progress reports.
  virtual Status sweep_worker_progress(Engine&) { return {}; }
  // Claims queued stop messages and closes or parks their sessions.
  virtual Status process_stop_messages(Engine&) { return {}; }
  // Parks idle native sessions whose slots are needed.
  virtual Status refresh_idle_sessions(Engine&) { return {}; }
  // Acts on sessions that went silent.
  virtual Status check_stalls(Engine&) { return {}; }
  // Advances the coordinator's automatic retry.
  virtual Status advance_coordinator_retry(Engine&) { return {}; }
  // Advances the handling of turn errors.
  virtual Status advance_turn_errors(Engine&) { return {}; }
  // Settles native questions whose session, attempt or turn is gone.
  virtual Status settle_native_questions(Engine&) { return {}; }
  // Applies the task store's pending inbox facts as the dispatcher.
  virtual Status apply_inbox_facts(Engine&) { return {}; }
  // Turns queued feedback messages into conversation messages.
  virtual Status deliver_feedback_messages(Engine&) { return {}; }
  // Delivers task revision messages.
  virtual Status deliver_revision_messages(Engine&) { return {}; }
  // Delivers queued outbox notices of the Lab tools.
  virtual Status deliver_outbox_notices(Engine&) { return {}; }
  // Advances automatic resume retries.
  virtual Status advance_resume_retries(Engine&) { return {}; }
  // Advances coordinator summaries.
  virtual Status advance_summaries(Engine&) { return {}; }
  // Advances manual input into running turns.
  virtual Status advance_manual_input(Engine&) { return {}; }
  // Advances scheduled checks.
  virtual Status advance_scheduled_checks(Engine&) { return {}; }
  // Advances rule enforcement.
  virtual Status advance_rule_enforcement(Engine&) { return {}; }
  // Drives the conversation's restart requests (between resolving mention
  // intents and sweeping worker progress). Built already: by default the
  // engine's restart step runs.
  virtual Status drive_restarts(Engine& engine);

  // ---- Coordinator turn start ----

  // Whether a restart chosen for after the turn waits for the session.
  // Built already: by default the engine's scheduled restarts answer.
  virtual std::expected<bool, Kind> restart_pending_for(Engine& engine, std::string_view session_key);
  // Why the instance's next turn may not start under the budget and the
  // cost reservations; none when it may.
  virtual std::expected<std::optional<std::string>, Kind> check_turn_budget(Engine&, std::string_view /*instance_id*/) {
    return std::nullopt;
  }
  // Whether the wake-up rules hold the coordinator's batch back for the
  // user's approval.
  virtual std::expected<bool, Kind> inputs_held(Engine&, std::span<const lab_state::ChatMessage> /*batch*/) {
    return false;
  }
  // The batch members that carry no run-progress lines: all of them while
  // no run reports progress.
  virtual std::expected<std::vector<lab_state::ChatMessage>, Kind> inputs_without_progress(
      Engine&, std::span<const lab_state::ChatMessage> batch) {
    return std::vector<lab_state::ChatMessage>(batch.begin(), batch.end());
  }
  // Whether the coordinator keeps gathering input in this window before its
  // turn starts.
  virtual std::expected<bool, Kind> keep_gathering(Engine&, const CoordinatorInput& /*window*/,
                                                   std::span<const lab_state::ChatMessage> /*members*/) {
    return false;
  }
  // Brings a running session's settings in line before it is restarted for
  // new ones. Built already: by default the engine's model settings
  // reconciliation runs.
  virtual Status reconcile_session_settings(Engine& engine, std::string_view session_key);

  // ---- Launch gates ----

  // Why a new native process may not start now ("startup_queue", "sessions"
  // or "sessions_unconfirmed"); none when it may. `count_startup` counts the
  // pass's start-up allowance.
  virtual std::expected<std::optional<std::string>, Kind> launch_blocker(Engine&, const RunConfiguration&,
                                                                         bool /*count_startup*/) {
    return std::nullopt;
  }

  // ---- Authorization gates ----

  // Settles tool approvals that the control mode approves automatically.
  virtual Status settle_automatic_approvals(Engine&) { return {}; }
  // Settles approvals that fine-mode rules decide.
  virtual Status settle_fine_rule_approvals(Engine&) { return {}; }
  // True when the reported budget allows no further turn.
  virtual std::expected<bool, Kind> reported_budget_exhausted(Engine&) { return false; }

  // ---- Member phases ----

  // The idle parking and re-attach pass.
  virtual Status park_and_reattach(Engine&) { return {}; }
  // The assignment as the task store binds it now.
  virtual std::expected<lab_state::WorkerAssignment, Kind> bound_task(Engine&,
                                                                      const lab_state::WorkerAssignment& assignment) {
    return assignment;
  }
  // Why the run may not start (a configuration expectation, the mention
  // gate, the turn budget); none when it may.
  virtual std::expected<std::optional<std::string>, Kind> run_start_check(Engine&,
                                                                          const lab_state::WorkerAssignment&) {
    return std::nullopt;
  }
  // Records a blocker of the run's mention gate or independent review.
  virtual Status note_dispatch_blocker(Engine&, const lab_state::WorkerAssignment&, std::string_view /*code*/) {
    return {};
  }
  // Tells the user that a worker's session could not be resumed.
  virtual Status post_resume_queue_failure(Engine&, std::string_view /*session_id*/,
                                           const lab_state::WorkerAssignment&, Kind) {
    return {};
  }
  // Records a queued run whose launch failed before a session existed.
  virtual Status record_launch_failure(Engine&, const lab_state::WorkerAssignment&, const json::Value& /*failure*/) {
    return {};
  }

  // ---- Instance settings and the team view ----

  // Hands the changed model settings (`changed`, in their fixed order) of
  // a saved instance to its live coordinator sessions `targets`: live
  // where a session can take them, otherwise as restart markers. Built
  // already: by default the engine's model settings hand-on runs.
  virtual Status apply_model_settings(Engine& engine, std::string_view command_id, std::string_view instance_id,
                                      const std::vector<std::string>& changed, const lab_state::AgentInstance& saved,
                                      const std::vector<lab_state::RestartTarget>& targets);
  // The instance's cached readiness verification results, each valid for
  // its own time; none when nothing is cached.
  virtual std::optional<json::Value> cached_verifications(Engine&, const lab_state::AgentInstance&) {
    return std::nullopt;
  }

  // ---- Stops and answers of the user's commands ----

  // The running work of the scope (none: the whole conversation) that the
  // conversation state records, as stop bindings.
  virtual std::expected<std::vector<lab_state::ControlBinding>, Kind> control_bindings_in_scope(
      Engine&, const std::optional<lab_state::WireScope>&) {
    return std::vector<lab_state::ControlBinding>{};
  }
  // The outside tool-service calls of the scope, as stop bindings.
  virtual std::expected<std::vector<lab_state::ControlBinding>, Kind> mcp_bindings_in_scope(
      Engine&, const std::optional<lab_state::WireScope>&) {
    return std::vector<lab_state::ControlBinding>{};
  }
  // Ends the automatic resume retries of the scope under the stop's id.
  virtual Status stop_retries(Engine&, std::string_view /*command_id*/, const std::optional<lab_state::WireScope>&) {
    return {};
  }
  // Hands a stopped run (its parked session, if any) to the idle-parking
  // service under the stop's id.
  virtual Status park_stopped_run(Engine&, std::string_view /*command_id*/, std::string_view /*task_id*/,
                                  std::string_view /*run_id*/) {
    return {};
  }
  // Carries the member-assignment source recorded for a question over to
  // the message that answers it.
  virtual Status carry_message_source(Engine&, std::string_view /*question_id*/, std::string_view /*message_id*/) {
    return {};
  }
  // Carries a coordinator change (none: running without a coordinator) out
  // as a handoff when one is under way or needed; true when it did.
  virtual std::expected<bool, Kind> try_coordinator_handoff(Engine&, std::string_view /*command_id*/,
                                                            std::uint64_t /*expected_version*/,
                                                            std::optional<std::string_view> /*instance_id*/,
                                                            const std::vector<std::string>& /*executor_ids*/,
                                                            lab_state::ControlMode) {
    return false;
  }
  // What keeps the coordinator's team from changing, by message: its
  // pending user input or feedback, saved input decisions not yet durably
  // delivered, deliveries whose outcome is unknown.
  virtual std::expected<std::vector<std::string>, Kind> handoff_blockers(Engine&) {
    return std::vector<std::string>{};
  }
  // What keeps the coordinator from being switched, by message: its process
  // waits for a native permission answer, it is responding.
  virtual std::expected<std::vector<std::string>, Kind> switch_blockers(Engine&) {
    return std::vector<std::string>{};
  }
  // Whether the change to this coordinator (none: no coordinator) can only
  // be made as a handoff.
  virtual std::expected<bool, Kind> handoff_required(Engine&, std::optional<std::string_view> /*instance_id*/,
                                                     const std::vector<std::string>& /*executor_ids*/,
                                                     lab_state::ControlMode) {
    return false;
  }

  // ---- Coordinator launch, wait reason, input and recovery ----

  // Why no new native process may start now besides the pass's start-up
  // allowance: "sessions" while the session slots are used up,
  // "sessions_unconfirmed" while closures of failed starts are unconfirmed.
  virtual std::expected<std::optional<std::string>, Kind> session_capacity_blocker(Engine&) {
    return std::nullopt;
  }
  // Whether a run configuration counts as confirmed for a session registered
  // under the native profile directory `private_state_dir`.
  virtual std::expected<bool, Kind> configuration_confirmed(Engine&, std::string_view /*private_state_dir*/,
                                                            const RunConfiguration&) {
    return true;
  }
  // Records a start whose process the host could not confirm closed; the
  // ticket keeps its slot until the closure is confirmed.
  virtual Status record_startup_failure(Engine&, const NativeLaunchRequest&, admission_pool::AdmissionTicket,
                                        std::string_view /*detail*/) {
    return {};
  }
  // The automatic resume retries by session id, each as its status (members
  // include "attempt" and "held").
  virtual std::expected<std::map<std::string, json::Value>, Kind> resume_retry_states(Engine&) {
    return std::map<std::string, json::Value>{};
  }
  // Whether one of the conversation's recovery items concerns the session.
  virtual std::expected<bool, Kind> recovery_item_names(Engine&, std::string_view /*session_id*/) { return false; }
  // How many recovery items the conversation has (sessions that cannot be
  // resumed exactly, claimed tool calls without a result, unconfirmed
  // coordinator work), as the service's status and shutdown count them.
  virtual std::expected<std::size_t, Kind> recovery_item_count(Engine&) { return std::size_t{0}; }
  // The finding codes of the reported budget's usage totals; empty: none.
  virtual std::expected<std::vector<std::uint32_t>, Kind> budget_findings(Engine&) {
    return std::vector<std::uint32_t>{};
  }
  // Whether a scheduled check still waits for its approval, after checking
  // that its schedule and approval commands replay (CorruptStore).
  virtual std::expected<bool, Kind> scheduled_check_awaits_approval(Engine&, const scheduled_checks::ScheduledCheck&) {
    return false;
  }
  // Why a due scheduled check's input may not be delivered now, if anything.
  virtual std::expected<std::optional<std::string>, Kind> scheduled_check_blocker(
      Engine&, const scheduled_checks::ScheduledCheck&) {
    return std::nullopt;
  }
  // Whether a queued message can be delivered into the recipient's current
  // turn.
  virtual std::expected<bool, Kind> is_current_turn_input(Engine&, const lab_state::ChatMessage&,
                                                          std::string_view /*recipient*/) {
    return false;
  }
  // The coordinator's input batch with a due retry input added, then after
  // the retry's final adjustment; and the batch with run-progress lines.
  virtual std::expected<std::vector<lab_state::ChatMessage>, Kind> prepare_coordinator_input(
      Engine&, std::string_view /*instance_id*/, std::vector<lab_state::ChatMessage> batch) {
    return batch;
  }
  virtual std::expected<std::vector<lab_state::ChatMessage>, Kind> finish_coordinator_input(
      Engine&, std::string_view /*instance_id*/, std::vector<lab_state::ChatMessage> batch) {
    return batch;
  }
  virtual std::expected<std::vector<lab_state::ChatMessage>, Kind> annotate_progress(
      Engine&, std::vector<lab_state::ChatMessage> batch) {
    return batch;
  }
  // Updates the session's resume-retry bookkeeping with a reason.
  virtual Status record_resume_retry_state(Engine&, std::string_view /*session_id*/, std::string_view /*reason*/) {
    return {};
  }
  // Marks the queued coordinator retry messages failed.
  virtual Status abandon_queued_coordinator_retries(Engine&) { return {}; }
  // Sets a turn abandoned, without error detail.
  virtual Status abandon_turn(Engine&, std::string_view /*turn_id*/) { return {}; }
  // Carries the member-assignment sources of the turns over to a message.
  virtual Status carry_turn_sources(Engine&, std::string_view /*message_id*/,
                                    const std::vector<std::string>& /*turn_ids*/) {
    return {};
  }
};

// The services every engine uses unless its opener gives others: all
// defaults.
std::shared_ptr<EngineServices> default_services();

}  // namespace korvelin::collab::engine
