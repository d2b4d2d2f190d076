#include "korvelin-collaboration/lab_state/lab_state.hpp"

#include "korvelin-collaboration/store/stored_record.hpp"

#include <limits>
#include <utility>

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::lab_state {
namespace {

using namespace json::table;
using json::Field;

// Ten members have no default and end a short positional form with the
// invalid-length error: `project_id`, `version`, `coordinator` (optional,
// yet its element must be there), `instances`, `executor_ids`, `mode`,
// `control`, `authorization`, `questions` and `approvals`.
constexpr Field lab_state_fields[] = {
    field<&LabState::summary_reports>("summary_reports", defaulted),
    field<&LabState::pending_handoff>("pending_handoff", defaulted),
    field<&LabState::handoffs>("handoffs", defaulted),
    field<&LabState::project_id>("project_id"),
    field<&LabState::version>("version"),
    field<&LabState::coordinator>("coordinator"),
    field<&LabState::instances>("instances"),
    field<&LabState::instance_instructions>("instance_instructions", defaulted, omit_if_empty),
    field<&LabState::executor_ids>("executor_ids"),
    field<&LabState::team_enabled>("team_enabled", default_to<true>),
    field<&LabState::parallel_limit>("parallel_limit", defaulted, omit_if_none),
    field<&LabState::return_gather>("return_gather", defaulted, omit_if_none),
    field<&LabState::mode>("mode"),
    field<&LabState::coordinator_wakeup_mode>("coordinator_wakeup_mode", default_to<CoordinatorWakeupMode::Auto>),
    field<&LabState::coordinator_wakeup_approved_through>("coordinator_wakeup_approved_through", defaulted,
                                                          omit_if_zero),
    field<&LabState::silent_run_exits>("silent_run_exits", defaulted, omit_if_empty),
    field<&LabState::dismissed_wakeup_messages>("dismissed_wakeup_messages", defaulted, omit_if_empty),
    field<&LabState::require_dispatch_rule>("require_dispatch_rule", defaulted),
    field<&LabState::control>("control"),
    field<&LabState::paused_for_shutdown>("paused_for_shutdown", defaulted, omit_if_false),
    field<&LabState::authorization>("authorization"),
    field<&LabState::usage_pricing>("usage_pricing", defaulted),
    field<&LabState::questions>("questions"),
    field<&LabState::approvals>("approvals"),
    field<&LabState::recovery_confirmations>("recovery_confirmations", defaulted),
    field<&LabState::scoped_controls>("scoped_controls", defaulted),
    field<&LabState::session_recoveries>("session_recoveries", defaulted),
    field<&LabState::session_recovery_results>("session_recovery_results", defaulted, omit_if_empty),
    field<&LabState::coordinator_session_recovery>("coordinator_session_recovery", defaulted, omit_if_none),
    field<&LabState::session_startup_failures>("session_startup_failures", defaulted),
    field<&LabState::session_resume_retries>("session_resume_retries", defaulted, omit_if_empty),
    field<&LabState::worker_resumes>("worker_resumes", defaulted),
    field<&LabState::parked_sessions>("parked_sessions", defaulted, omit_if_empty),
    field<&LabState::context_reground_pending>("context_reground_pending", defaulted, omit_if_empty),
    field<&LabState::context_reground_deliveries>("context_reground_deliveries", defaulted, omit_if_empty),
    field<&LabState::pending_compactions>("pending_compactions", defaulted, omit_if_empty),
    field<&LabState::side_questions>("side_questions", defaulted, omit_if_empty),
    field<&LabState::input_redeliveries>("input_redeliveries", defaulted, omit_if_empty),
    field<&LabState::executor_retries>("executor_retries", defaulted, omit_if_empty),
    field<&LabState::coordinator_retry>("coordinator_retry", defaulted),
    field<&LabState::coordinator_retry_initialized>("coordinator_retry_initialized", defaulted),
    field<&LabState::model_choices>("model_choices", defaulted, omit_if_empty),
    field<&LabState::run_models>("run_models", defaulted, omit_if_empty),
    field<&LabState::native_model_menus>("native_model_menus", defaulted, omit_if_empty),
    field<&LabState::dispatch_versions>("dispatch_versions", defaulted),
    field<&LabState::dispatch_guards>("dispatch_guards", defaulted, omit_if_empty),
    field<&LabState::instance_versions>("instance_versions", defaulted),
    field<&LabState::restart_markers>("restart_markers", defaulted),
    field<&LabState::restarts>("restarts", defaulted),
    field<&LabState::restart_history>("restart_history", defaulted),
};
static_assert(std::size(lab_state_fields) == 50);
constexpr json::Record lab_state{"LabState", lab_state_fields, json::Unknown::skip};

}  // namespace

LabState LabState::initial(std::string project_id) {
  LabState state;
  state.project_id = std::move(project_id);
  state.authorization.configured = true;
  state.authorization.native_config = true;
  state.authorization.model_calls = true;
  // A new document has set up its coordinator retry state; an older stored
  // text without the member reads as not yet set up.
  state.coordinator_retry_initialized = true;
  return state;
}

std::expected<LabState, vocab::CollaborationErrorKind> LabState::from_json(std::string_view text) {
  return store::read_stored<LabState>(text);
}

std::string LabState::to_json() const { return json::to_text(*this); }

std::expected<void, vocab::CollaborationErrorKind> LabState::advance_version() {
  if (version == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(vocab::CollaborationErrorKind::CorruptStore);
  }
  ++version;
  return {};
}

const json::Record& describe(json::of<LabState>) { return lab_state; }

}  // namespace korvelin::collab::lab_state
