#include "korvelin-collaboration/engine/scheduling.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/coordinator_input.hpp"
#include "korvelin-collaboration/engine/coordinator_turn.hpp"
#include "korvelin-collaboration/engine/live_sessions.hpp"
#include "korvelin-collaboration/engine/member_phases.hpp"
#include "korvelin-collaboration/engine/released_sessions.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::collab::engine {

namespace {

using lab_state::LabState;
using State = std::shared_ptr<const LabState>;
using Status = std::expected<void, Kind>;

Status not_found() { return std::unexpected(Kind(Kind::NotFound)); }

Status run_prologue(Engine& engine) {
  EngineServices& services = *engine.services;
  engine.held_wakes.clear();
  KV_TRY_VOID(services.flush_feed_buffer(engine));
  KV_TRY_VOID(services.invalidate_mcp_state(engine));
  KV_TRY_VOID(services.reconcile_independent_reviews(engine));
  KV_TRY_VOID(services.reconcile_session_recoveries(engine));
  // The admissions are confirmed through the task store; the next pass must
  // not take that write for quiet.
  ++engine.local_change_count;
  return services.confirm_pending_turn_admissions(engine);
}

Status post_quota_notices(Engine& engine) {
  const auto now = engine.clock->now_ms();
  if (!now) return {};  // a clock before 1970 has no window that reset
  KV_TRY(const State state, read_state(engine));
  (void)state;
  KV_TRY(const std::size_t posted, engine.services->post_quota_reset_notices(engine, *now, kQuotaNoticesPerPass));
  (void)posted;
  return {};
}

// Answers whether the pass goes on: a pending handoff leaves only the close
// of the sessions it releases.
std::expected<bool, Kind> pass_handoff_gate(Engine& engine) {
  KV_TRY(const State state, read_state(engine));
  if (state->pending_handoff) {
    KV_TRY_VOID(close_released_sessions(engine));
    return false;
  }
  KV_TRY_VOID(engine.services->reconcile_answer_deliveries(engine));
  KV_TRY_VOID(engine.services->settle_approval_reasons(engine));
  return true;
}

bool may_report(const LiveSession& session) {
  return !session.outcome_unconfirmed && !session.process_closed && !session.close_started_at;
}

LiveSession* find_session(Engine& engine, const std::string& key) {
  const auto found = engine.live_sessions.find(key);
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}

Status take_channel_events(Engine& engine, const std::string& key) {
  LiveSession* session = find_session(engine, key);
  if (session == nullptr) return not_found();
  if (!session->channel) return {};
  NativeChannel& channel = *session->channel;
  KV_TRY(std::vector<ChannelEvent> events, channel.drain_events(kEventsPerDrain));
  if (const std::optional<Instant> progress = channel.last_activity()) {
    session->last_progress_at = std::max(session->last_progress_at, *progress);
  }
  if (channel.has_ended()) session->ending = true;
  KV_TRY_VOID(engine.services->record_attempt_observations(engine, key));
  KV_TRY_VOID(engine.services->record_native_model_menu(engine, key));
  session = find_session(engine, key);
  if (session == nullptr) return not_found();
  std::ranges::move(events, std::back_inserter(session->pending_events));
  return {};
}

// Handles the session's ring front first until it is empty. A handler that
// fails leaves its event first in the ring and the session unconfirmed.
Status handle_ring(Engine& engine, const std::string& key) {
  for (;;) {
    LiveSession* session = find_session(engine, key);
    if (session == nullptr) return not_found();
    if (session->pending_events.empty()) return {};
    const ChannelEvent event = session->pending_events.front();
    if (session->side_question_id) {
      const std::string side_question = *session->side_question_id;
      session->pending_events.pop_front();
      Status handled = engine.services->run_side_question(engine, key, side_question, event);
      if (!handled) {
        if (LiveSession* after = find_session(engine, key)) {
          after->pending_events.push_front(event);
          after->outcome_unconfirmed = true;
        }
        return handled;
      }
      continue;
    }
    Status handled = engine.services->handle_native_event(engine, key, event);
    session = find_session(engine, key);
    if (!handled) {
      if (session != nullptr) session->outcome_unconfirmed = true;
      return handled;
    }
    if (session == nullptr) return not_found();
    if (!session->pending_events.empty()) session->pending_events.pop_front();
  }
}

Status run_periodic_passes(Engine& engine) {
  using Pass = Status (*)(Engine&);
  static constexpr std::array<Pass, 22> passes{
      [](Engine& e) { return e.services->expire_pending_compactions(e); },
      [](Engine& e) { return e.services->check_idle_worker_tasks(e); },
      [](Engine& e) { return close_released_sessions(e); },
      [](Engine& e) { return e.services->fail_stalled_startup(e); },
      [](Engine& e) { return e.services->resolve_mention_intents(e); },
      [](Engine& e) { return e.services->drive_restarts(e); },
      [](Engine& e) { return e.services->sweep_worker_progress(e); },
      [](Engine& e) { return e.services->process_stop_messages(e); },
      [](Engine& e) { return e.services->refresh_idle_sessions(e); },
      [](Engine& e) { return e.services->check_stalls(e); },
      [](Engine& e) { return e.services->advance_coordinator_retry(e); },
      [](Engine& e) { return e.services->advance_turn_errors(e); },
      [](Engine& e) { return e.services->settle_native_questions(e); },
      [](Engine& e) { return e.services->apply_inbox_facts(e); },
      [](Engine& e) { return e.services->deliver_feedback_messages(e); },
      [](Engine& e) { return e.services->deliver_revision_messages(e); },
      [](Engine& e) { return e.services->deliver_outbox_notices(e); },
      [](Engine& e) { return e.services->advance_resume_retries(e); },
      [](Engine& e) { return e.services->advance_summaries(e); },
      [](Engine& e) { return e.services->advance_manual_input(e); },
      [](Engine& e) { return e.services->advance_scheduled_checks(e); },
      [](Engine& e) { return e.services->advance_rule_enforcement(e); },
  };
  for (const Pass pass : passes) KV_TRY_VOID(pass(engine));
  return {};
}

bool reported_budget_set(const lab_state::ModelAuthorization& authorization) {
  return authorization.reported_budget.tokens.has_value() || authorization.reported_budget.cost_usd.has_value();
}

// Answers whether the pass goes on past the authorization, the turn limit
// and the reported budget; the automatic settlements run in between.
std::expected<bool, Kind> pass_authorization_gates(Engine& engine, const LabState& state) {
  const lab_state::ModelAuthorization& authorization = state.authorization;
  if (!authorization.native_config || !authorization.model_calls) return false;
  KV_TRY_VOID(engine.services->settle_automatic_approvals(engine));
  KV_TRY_VOID(engine.services->settle_fine_rule_approvals(engine));
  KV_TRY_VOID(engine.services->deliver_native_answers(engine));
  if (authorization.max_turns != 0 && authorization.used_turns >= authorization.max_turns) return false;
  if (reported_budget_set(authorization)) {
    KV_TRY(const bool exhausted, engine.services->reported_budget_exhausted(engine));
    if (exhausted) return false;
  }
  return true;
}

}  // namespace

std::expected<void, Kind> drain_session_events(Engine& engine) {
  std::vector<std::string> keys;
  keys.reserve(engine.live_sessions.size());
  for (const auto& [key, session] : engine.live_sessions) keys.push_back(key);
  for (const std::string& key : keys) {
    const LiveSession* session = find_session(engine, key);
    if (session == nullptr) return not_found();
    if (!may_report(*session)) continue;
    KV_TRY_VOID(take_channel_events(engine, key));
    KV_TRY_VOID(handle_ring(engine, key));
    KV_TRY_VOID(engine.services->flush_feed_buffer(engine));
  }
  return {};
}

std::expected<void, Kind> schedule_coordinator_step(Engine& engine) {
  if (engine.closed) return not_found();
  KV_TRY_VOID(run_prologue(engine));
  KV_TRY_VOID(post_quota_notices(engine));
  KV_TRY(const bool past_handoff, pass_handoff_gate(engine));
  if (!past_handoff) return {};
  KV_TRY_VOID(drain_session_events(engine));
  KV_TRY_VOID(run_periodic_passes(engine));

  KV_TRY(const State state, read_state(engine));
  if (state->control != lab_state::ControlState::Active || engine.stopping) return clear_idle_admissions(engine);
  KV_TRY(const bool authorized, pass_authorization_gates(engine, *state));
  if (!authorized) return {};
  if (state->coordinator) KV_TRY_VOID(continue_coordinator(engine, *state->coordinator));

  KV_TRY(const bool may_work, coordinator_can_take_input(engine));
  if (!may_work) return {};
  if (engine.closed) return not_found();
  return run_member_phases(engine);
}

}  // namespace korvelin::collab::engine
