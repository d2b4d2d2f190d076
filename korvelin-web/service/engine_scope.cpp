#include "korvelin-web/service/engine_scope.hpp"

#include <algorithm>
#include <cstdint>

#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-collaboration/approvals/approval_queries.hpp"
#include "korvelin-collaboration/engine/open_questions.hpp"
#include "korvelin-collaboration/engine/service_pause.hpp"
#include "korvelin-collaboration/message_delivery/message_delivery.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-web/exec/store_permit.hpp"

namespace korvelin::web::service {

namespace {

using Kind = vocab::CollaborationErrorKind;
namespace lab_state = collab::lab_state;

template <class T>
std::vector<std::string> keys_of(const std::map<std::string, T>& map) {
  std::vector<std::string> keys;
  keys.reserve(map.size());
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

LabStateView view_of(const lab_state::LabState& state) {
  LabStateView view;
  view.paused = state.control == lab_state::ControlState::Paused;
  view.fine_mode = state.mode == lab_state::ControlMode::Fine;
  view.max_turns = state.authorization.max_turns;
  view.native_config = state.authorization.native_config;
  view.model_calls = state.authorization.model_calls;
  if (state.coordinator) view.coordinator = LabStateView::Coordinator{state.coordinator->instance_id, state.coordinator->session_id};
  for (const auto& [key, instance] : state.instances) view.instances.emplace(key, json::to_value(instance));
  view.executor_ids = state.executor_ids;
  for (const auto& [id, approval] : state.approvals) {
    view.approvals.emplace(id, LabStateView::Approval{approval.decision, collab::approvals::awaits_settlement(approval)});
  }
  view.session_recoveries = keys_of(state.session_recoveries);
  view.recovery_confirmations = keys_of(state.recovery_confirmations);
  return view;
}

// A withdrawal of the run is refused while it is under way: delivered,
// started or carrying an adopted revision.
bool withdrawal_blocked(const domain::task::Run& run) {
  return run.delivered || run.started || !run.adopted_revisions.empty();
}

TaskScope task_scope(const domain::task::Task& task) {
  TaskScope scope;
  scope.task_id = task.id;
  scope.revision = task.current_revision();
  for (const auto& authorization : task.authorizations) scope.authorizations.push_back(authorization.id);
  for (const auto& run : task.runs) scope.runs.emplace_back(run.id, withdrawal_blocked(run));
  const auto status = task.status();
  scope.finished = status == domain::task::TaskStatus::Completed || status == domain::task::TaskStatus::Cancelled;
  return scope;
}

}  // namespace

std::string EngineScope::project_id() const { return engine_.project.project_id; }
std::string EngineScope::conversation_id() const { return engine_.conversation.conversation_id; }
std::string EngineScope::conversation_name() const { return engine_.conversation.name; }
std::string EngineScope::project_name() const { return engine_.project.name; }
std::filesystem::path EngineScope::workspace() const { return engine_.project.workspace; }
bool EngineScope::closed() const { return engine_.closed; }

void EngineScope::release() {
  // A failure to close a store changes nothing here: the engine is closed
  // either way and the service is going.
  if (!engine_.closed) (void)collab::engine::close(engine_);
  engine_.workspace_owner.reset();
}

std::expected<LabStateView, Kind> EngineScope::read_lab_state() {
  if (engine_.closed || !engine_.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const auto state, collab::store::load_lab_state(*engine_.collab));
  return view_of(*state);
}

std::expected<QueuedCounts, Kind> EngineScope::queued_counts_by_target() {
  KV_TRY(const auto counts, collab::message_delivery::queued_counts_by_target(engine_));
  return QueuedCounts{counts.pending, counts.retired,
                      static_cast<std::uint64_t>(std::max<std::int64_t>(counts.last_user_sequence, 0))};
}

std::expected<TaskPage, vocab::ApplicationError> EngineScope::page_task_ids(const std::optional<std::string>& cursor,
                                                                           std::size_t page_size) {
  if (engine_.closed || !engine_.task_app) return std::unexpected(vocab::ApplicationError::NotFound);
  const auto limit = static_cast<std::uint16_t>(std::min<std::size_t>(page_size, UINT16_MAX));
  KV_TRY(auto page, korvelin::application::sqlite::page_task_ids(engine_.task_app->store, cursor, limit));
  TaskPage out;
  out.tasks.reserve(page.items.size());
  for (const auto& loaded : page.items) out.tasks.push_back(task_scope(loaded.task));
  out.next_cursor = std::move(page.next_cursor);
  return out;
}

std::expected<std::vector<std::string>, Kind> EngineScope::active_turn_states() {
  if (engine_.closed || !engine_.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const auto turns, collab::store::active_turns(*engine_.collab));
  std::vector<std::string> states;
  states.reserve(turns.size());
  for (const auto& turn : turns) states.emplace_back(json::word(turn.state));
  return states;
}

std::expected<std::uint64_t, Kind> EngineScope::open_question_count() {
  KV_TRY(const auto questions, collab::engine::open_questions(engine_));
  return questions.size();
}

std::expected<std::size_t, Kind> EngineScope::recovery_item_count() {
  if (engine_.closed) return std::unexpected(Kind::NotFound);
  return engine_.services->recovery_item_count(engine_);
}

std::expected<void, Kind> EngineScope::record_service_pause() {
  return collab::engine::record_service_pause(engine_);
}

std::expected<void, Kind> EngineScope::pause_for_service() { return collab::engine::pause_for_service(engine_); }

std::expected<bool, Kind> EngineScope::service_pause_status() {
  return collab::engine::service_pause_status(engine_);
}

ScopeContext scope_context(collab::engine::Engine engine) {
  ScopeContext context;
  std::shared_ptr<ScopeEngine> scope = std::make_shared<EngineScope>(std::move(engine));
  context.engine = std::make_shared<support::Poisonable<std::shared_ptr<ScopeEngine>>>(std::move(scope));
  context.store_permits = exec::AsyncSemaphore::create(exec::kStoreWorkPermits);
  return context;
}

}  // namespace korvelin::web::service
