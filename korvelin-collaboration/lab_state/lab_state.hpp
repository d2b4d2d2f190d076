#pragma once
// The coordination document of one conversation: its coordinator and agent
// instances with their settings and versions, the conversation's switches,
// open questions and approvals, handoffs and summary reports, and the
// bookkeeping of recoveries, retries, restarts, parked sessions,
// compactions, re-grounding, side questions and model choices. Stored whole
// as one JSON text and replaced whole, `version` one higher on every write.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/approval.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/context_reground.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/lab_state/coordinator.hpp"
#include "korvelin-collaboration/dispatch_guard/dispatch_guard.hpp"
#include "korvelin-collaboration/handoff/handoff_records.hpp"
#include "korvelin-collaboration/lab_state/model_authorization.hpp"
#include "korvelin-collaboration/lab_state/native_model_menu.hpp"
#include "korvelin-collaboration/lab_state/question.hpp"
#include "korvelin-collaboration/lab_state/restart_records.hpp"
#include "korvelin-collaboration/lab_state/retry_records.hpp"
#include "korvelin-collaboration/lab_state/session_recovery.hpp"
#include "korvelin-collaboration/lab_state/side_question.hpp"
#include "korvelin-collaboration/summary/summary_report.hpp"
#include "korvelin-collaboration/pricing/usage_pricing.hpp"
#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::lab_state {

template <class T>
using TextMap = std::map<std::string, T>;

struct LabState {
  TextMap<summary::SummaryReport> summary_reports;  // by summary turn id
  std::optional<handoff::PendingHandoff> pending_handoff;  // coordinator changes are locked while present
  std::vector<handoff::HandoffContext> handoffs;           // in the order performed
  std::string project_id;
  std::uint64_t version = 0;
  std::optional<Coordinator> coordinator;
  TextMap<AgentInstance> instances;
  TextMap<std::string> instance_instructions;
  std::vector<std::string> executor_ids;
  bool team_enabled = true;
  std::optional<std::uint8_t> parallel_limit;  // none means 4
  std::optional<std::uint8_t> return_gather;   // seconds; none means 3
  ControlMode mode = ControlMode::Automatic;
  CoordinatorWakeupMode coordinator_wakeup_mode = CoordinatorWakeupMode::Auto;
  std::uint64_t coordinator_wakeup_approved_through = 0;
  std::set<std::string> silent_run_exits;
  std::set<std::string> dismissed_wakeup_messages;
  bool require_dispatch_rule = false;
  ControlState control = ControlState::Active;
  bool paused_for_shutdown = false;
  ModelAuthorization authorization;
  pricing::UsagePricingView usage_pricing;
  TextMap<Question> questions;
  TextMap<application::Approval> approvals;
  TextMap<RecoveryConfirmation> recovery_confirmations;
  TextMap<std::vector<ControlBinding>> scoped_controls;
  TextMap<SessionRecoveryRecord> session_recoveries;
  TextMap<SessionRecoveryRecord> session_recovery_results;
  std::optional<std::string> coordinator_session_recovery;
  TextMap<SessionStartupFailure> session_startup_failures;
  TextMap<SessionResumeRetry> session_resume_retries;
  TextMap<WorkerAssignment> worker_resumes;
  TextMap<ParkedSession> parked_sessions;
  TextMap<ContextRegroundPending> context_reground_pending;
  TextMap<ContextRegroundDelivery> context_reground_deliveries;
  TextMap<PendingContextCompaction> pending_compactions;
  TextMap<SideQuestionExchange> side_questions;
  std::set<std::string> input_redeliveries;
  TextMap<ExecutorRetry> executor_retries;
  std::optional<CoordinatorRetry> coordinator_retry;
  bool coordinator_retry_initialized = false;
  TextMap<ModelChoice> model_choices;
  TextMap<RunModel> run_models;
  TextMap<ObservedNativeModelMenu> native_model_menus;  // by instance id
  TextMap<std::uint64_t> dispatch_versions;             // by dispatch call id
  TextMap<dispatch_guard::DispatchGuard> dispatch_guards;
  TextMap<std::map<std::uint64_t, AgentInstance>> instance_versions;
  TextMap<RestartMarker> restart_markers;
  TextMap<RestartRequest> restarts;
  std::vector<RestartRequest> restart_history;  // oldest first

  bool operator==(const LabState&) const = default;

  // The first document of a new conversation of the project.
  static LabState initial(std::string project_id);

  // Reads the stored text. Any failure is CorruptStore: the reader's message
  // is not kept, and the caller leaves the stored text as it is.
  static std::expected<LabState, vocab::CollaborationErrorKind> from_json(std::string_view text);
  // The compact stored text, members in declaration order.
  std::string to_json() const;

  // Raises `version` by one for a write of the document; a document already
  // at the largest version takes no further write (CorruptStore), since the
  // number must never wrap.
  std::expected<void, vocab::CollaborationErrorKind> advance_version();
};
const json::Record& describe(json::of<LabState>);

}  // namespace korvelin::collab::lab_state
