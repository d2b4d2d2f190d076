#include "korvelin-collaboration/engine/pump.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/inbox.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-collaboration/approvals/approval_queries.hpp"
#include "korvelin-collaboration/engine/scheduling.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/message_delivery/message_delivery.hpp"
#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/statements.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine {

namespace {

namespace app_sqlite = application::sqlite;
using lab_state::LabState;

template <class T>
std::expected<T, Kind> from_task(app_sqlite::Result<T>&& result) {
  if (!result) return std::unexpected(vocab::error_kind_from_task_error(result.error()));
  return std::move(*result);
}

bool handoff_under_way(const Engine& engine) { return engine.handoff_pending && engine.handoff_pending->load(); }

bool session_at_rest(const LiveSession& session) {
  return session.process_closed && !session.active_turn && session.pending_events.empty();
}

bool sessions_at_rest(const Engine& engine) {
  return std::ranges::all_of(engine.live_sessions, [](const auto& entry) { return session_at_rest(entry.second); });
}

// What the engine itself holds of unfinished work, before any read.
bool engine_holds_work(const Engine& engine) {
  return engine.stopping || handoff_under_way(engine) || !sessions_at_rest(engine) ||
         !engine.unconfirmed_closures.empty() || !engine.mcp_pending.empty() ||
         engine.coordinator_input.last_growth.has_value() || !engine.held_wakes.empty();
}

bool restart_in_progress(const LabState& state) {
  return std::ranges::any_of(state.restarts, [](const auto& entry) {
    return entry.second.state == lab_state::RestartState::Scheduled ||
           entry.second.state == lab_state::RestartState::Restarting;
  });
}

bool coordinator_retry_active(const LabState& state) {
  if (!state.coordinator_retry) return false;
  const auto phase = state.coordinator_retry->phase;
  return phase != lab_state::CoordinatorRetryPhase::Exhausted && phase != lab_state::CoordinatorRetryPhase::Blocked;
}

bool native_answer_saved(const LabState& state) {
  return std::ranges::any_of(state.questions, [](const auto& entry) {
    const auto& native = entry.second.native;
    return native && native->response_delivery == lab_state::NativeResponseDelivery::Saved;
  });
}

template <class Map, class Pred>
bool any_of_values(const Map& map, Pred pred) {
  return std::ranges::any_of(map, [&](const auto& entry) { return pred(entry.second); });
}

// The conversation state still holds work for the Lab itself.
bool state_holds_work(const LabState& state) {
  using summary::SummaryReportStatus;
  return state.pending_handoff || !state.pending_compactions.empty() || !state.session_resume_retries.empty() ||
         !state.worker_resumes.empty() || !state.input_redeliveries.empty() || !state.session_recoveries.empty() ||
         !state.context_reground_pending.empty() || state.coordinator_session_recovery ||
         any_of_values(state.summary_reports,
                       [](const auto& report) {
                         return report.status == SummaryReportStatus::AwaitingResult ||
                                report.status == SummaryReportStatus::Pending;
                       }) ||
         restart_in_progress(state) || coordinator_retry_active(state) ||
         any_of_values(state.executor_retries, [](const auto& retry) { return retry.due_ms.has_value(); }) ||
         any_of_values(state.side_questions,
                       [](const auto& side) { return side.status == lab_state::SideQuestionStatus::Asking; }) ||
         approvals::need_engine_work(state.approvals, library::mcp_outcome_unsettled) || native_answer_saved(state);
}

// Queued messages that still wait for their recipient or target run; those
// whose target run has ended or was withdrawn wait for nothing.
std::expected<bool, Kind> messages_wait(Engine& engine) {
  KV_TRY(const message_delivery::QueuedMessageCounts counts, message_delivery::queued_counts_by_target(engine));
  return counts.pending > 0;
}

constexpr std::array kVisitedOutboxKinds{std::string_view("Execute"), std::string_view("AdoptRevision"),
                                         std::string_view("Stop"), std::string_view("Feedback")};
constexpr std::array kVisitedOutboxStates{app_sqlite::OutboxState::claimed, app_sqlite::OutboxState::writing,
                                          app_sqlite::OutboxState::written, app_sqlite::OutboxState::reconcile};

// The task store still holds work: a turn admission waiting for its
// conversation record, a pending inbox fact, or an outbox message to send
// or to settle. Each lookup asks for one entry at most.
std::expected<bool, Kind> task_store_holds_work(Engine& engine) {
  app_sqlite::TaskStore& tasks = engine.task_app->store;
  KV_TRY(const auto admissions, from_task(app_sqlite::pending_turn_admissions(tasks.connection)));
  if (!admissions.empty()) return true;
  KV_TRY(const auto inbox, from_task(app_sqlite::page_pending_inbox(tasks, std::nullopt, 1)));
  if (!inbox.items.empty()) return true;
  for (const std::string_view kind : kVisitedOutboxKinds) {
    KV_TRY(const auto page, from_task(app_sqlite::page_queued_outbox(tasks, kind, std::nullopt, std::nullopt, 1)));
    if (!page.items.empty()) return true;
  }
  for (const app_sqlite::OutboxState state : kVisitedOutboxStates) {
    KV_TRY(const auto page, from_task(app_sqlite::page_outbox_by_state(tasks, state, std::nullopt, 1)));
    if (!page.items.empty()) return true;
  }
  return false;
}

// Whether the pass just run left work behind; flags first, then the
// conversation state, then the stores.
std::expected<bool, Kind> pass_left_work(Engine& engine) {
  if (engine_holds_work(engine)) return true;
  KV_TRY(const std::shared_ptr<const LabState> state, store::load_lab_state(*engine.collab));
  if (state_holds_work(*state)) return true;
  KV_TRY(const bool in_flight, store::has_work_in_flight(*engine.collab));
  if (in_flight) return true;
  KV_TRY(const bool waiting, messages_wait(engine));
  if (waiting) return true;
  return task_store_holds_work(engine);
}

std::expected<void, Kind> note_data_version(Engine& engine) {
  KV_TRY(const std::int64_t version,
         store::mapped(app_sqlite::pragma_integer(engine.task_app->store, support::sqlite::Pragma::DataVersion)));
  // Another writer committed since the last full pass.
  if (engine.lab_data_version && *engine.lab_data_version != version) ++engine.lab_data_generation;
  engine.lab_data_version = version;
  return {};
}

std::expected<void, Kind> run_step_with_startup_allowance(Engine& engine) {
  engine.startup_queue_active = true;
  engine.startup_launches_left = 1;
  auto result = schedule_coordinator_step(engine);
  engine.startup_queue_active = false;
  return result;
}

}  // namespace

bool idle_mark_current(const Engine& engine) {
  const IdleMark& mark = engine.idle_mark;
  if (!mark.at || !engine.collab) return false;
  if (monotonic_now(engine) - *mark.at >= kQuietWindow) return false;
  return store::total_changes(*engine.collab) == mark.collab_total_changes &&
         engine.local_change_count == mark.local_change_count;
}

bool is_quiet(const Engine& engine) {
  if (engine.closed || engine.stopping || handoff_under_way(engine)) return false;
  if (!sessions_at_rest(engine)) return false;
  if (!engine.unconfirmed_closures.empty() || !engine.mcp_pending.empty()) return false;
  if (engine.coordinator_input.last_growth) return false;
  return engine.idle_mark.at && idle_mark_current(engine);
}

std::expected<void, Kind> pump_conversation(Engine& engine) {
  if (is_quiet(engine)) return {};
  if (engine.closed || !engine.task_app || !engine.collab) return std::unexpected(Kind(Kind::NotFound));
  // Only a fully quiet pass sets a new mark, so a pass that found work is
  // never followed by a skipped one.
  engine.idle_mark.at.reset();
  KV_TRY_VOID(note_data_version(engine));
  KV_TRY_VOID(run_step_with_startup_allowance(engine));
  if (engine.closed) return {};
  KV_TRY(const bool work_left, pass_left_work(engine));
  if (work_left) return {};
  KV_TRY(const std::int64_t rev, store::current_feed_rev(*engine.collab));
  engine.feed_rev = static_cast<std::uint64_t>(rev);
  engine.idle_mark = IdleMark{store::total_changes(*engine.collab), engine.local_change_count, monotonic_now(engine)};
  return {};
}

}  // namespace korvelin::collab::engine
