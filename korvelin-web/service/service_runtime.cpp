#include "korvelin-web/service/service_runtime.hpp"

#include <algorithm>


#include "korvelin-vocab/identity.hpp"
#include <boost/asio/use_awaitable.hpp>

#include "korvelin-web/readiness/registry.hpp"
#include "korvelin-web/service/open_projects_view.hpp"
#include "korvelin-web/service/service_state.hpp"

namespace korvelin::web::service::service_runtime {

namespace {

using vocab::CollaborationErrorKind;

json::Value string_array(const std::vector<std::string>& texts) {
  json::Value out = json::Value::array();
  for (const auto& text : texts) out.push_back(text);
  return out;
}

json::Value task_summary(const TaskScope& task) {
  json::Value runs = json::Value::array();
  for (const auto& [run_id, blocking] : task.runs) runs.push_back(json::Value::array({run_id, blocking}));
  json::Value out = json::Value::object();
  out["task"] = task.task_id;
  out["revision"] = task.revision;
  out["authorizations"] = string_array(task.authorizations);
  out["runs"] = std::move(runs);
  return out;
}

// The members of one conversation summary. The value type keeps object
// members in key order, which is the order they are written in.
json::Value conversation_summary(const ScopeEngine& engine, const LabStateView& lab, const QueuedCounts& queued,
                                 const readiness::ScopeCounts& probes, json::Value tasks) {
  json::Value approvals = json::Value::array();
  for (const auto& [id, approval] : lab.approvals) {
    approvals.push_back(json::Value::array(
        {json::Value(id), approval.decision ? json::Value(*approval.decision) : json::Value(nullptr)}));
  }
  json::Value coordinator(nullptr);
  if (lab.coordinator) {
    coordinator = json::Value::object();
    coordinator["instance_id"] = lab.coordinator->instance_id;
    coordinator["session_id"] =
        lab.coordinator->session_id ? json::Value(*lab.coordinator->session_id) : json::Value(nullptr);
  }
  json::Value instances = json::Value::object();
  for (const auto& [key, record] : lab.instances) instances[key] = record;

  json::Value out = json::Value::object();
  out["approvals"] = std::move(approvals);
  out["control"] = lab.paused ? "paused" : "active";
  out["conversation"] = engine.conversation_id();
  out["conversation_count"] = engine.conversation_count();
  out["coordinator"] = std::move(coordinator);
  out["executors"] = string_array(lab.executor_ids);
  out["instances"] = std::move(instances);
  out["last_user"] = queued.last_user;
  out["max_turns"] = lab.max_turns;
  out["mode"] = lab.fine_mode ? "fine" : "automatic";
  out["model_calls"] = lab.model_calls;
  out["native_config"] = lab.native_config;
  out["project"] = engine.project_id();
  out["readiness_active"] = probes.running;
  out["readiness_closing"] = probes.closing;
  out["recoveries"] = string_array(lab.session_recoveries);
  out["recovery_confirmations"] = string_array(lab.recovery_confirmations);
  out["tasks"] = std::move(tasks);
  return out;
}

struct Collected {
  ScopeEntry entry;
  json::Value summary;
};

std::expected<Collected, ServiceError> collect_one(ScopeEngine& engine, readiness::ReadinessRegistry& registry) {
  if (engine.closed()) return std::unexpected(ServiceError::collaboration(CollaborationErrorKind::NotFound));
  auto lab = engine.read_lab_state();
  if (!lab) return std::unexpected(ServiceError::collaboration(lab.error()));
  const std::string project_id = engine.project_id();
  const std::string conversation_id = engine.conversation_id();
  auto probes = readiness::count_scope_probes(registry, project_id, conversation_id);
  if (!probes) return std::unexpected(probes.error());
  auto queued = engine.queued_counts_by_target();
  if (!queued) return std::unexpected(ServiceError::collaboration(queued.error()));

  ScopeEntry entry;
  json::Value tasks = json::Value::array();
  std::optional<std::string> cursor;
  for (;;) {
    auto page = engine.page_task_ids(cursor, kTaskPageSize);
    if (!page) return std::unexpected(ServiceError::application(page.error()));
    for (const auto& task : page->tasks) {
      if (!task.finished) ++entry.pending_tasks;
      tasks.push_back(task_summary(task));
    }
    if (!page->next_cursor) break;
    if (!vocab::identity::check(*page->next_cursor)) return std::unexpected(ServiceError::InvalidRequest);
    cursor = std::move(page->next_cursor);
  }
  Collected out;
  out.summary = conversation_summary(engine, *lab, *queued, *probes, std::move(tasks));

  auto turns = engine.active_turn_states();
  if (!turns) return std::unexpected(ServiceError::collaboration(turns.error()));
  auto questions = engine.open_question_count();
  if (!questions) return std::unexpected(ServiceError::collaboration(questions.error()));
  auto recoveries = engine.recovery_item_count();
  if (!recoveries) return std::unexpected(ServiceError::collaboration(recoveries.error()));

  entry.project_id = project_id;
  entry.conversation_id = conversation_id;
  entry.conversation_name = engine.conversation_name();
  entry.name = engine.project_name();
  entry.workspace = engine.workspace();
  entry.control = lab->paused ? "paused" : "active";
  entry.active_turns = static_cast<std::uint64_t>(
      std::ranges::count_if(*turns, [](const std::string& state) { return state != "reconcile"; }));
  entry.pending_inputs = queued->pending;
  entry.retired_inputs = queued->retired;
  entry.pending_questions = *questions;
  entry.pending_approvals = static_cast<std::uint64_t>(std::ranges::count_if(
      lab->approvals, [](const auto& item) { return item.second.awaits_settlement; }));
  entry.readiness_active = probes->running;
  entry.readiness_closing = probes->closing;
  entry.recovery_required = *recoveries > 0;
  out.entry = std::move(entry);
  return out;
}

}  // namespace

std::expected<RuntimeView, ServiceError> collect(const std::vector<ScopeContext>& contexts,
                                                 readiness::ReadinessRegistry& registry) {
  RuntimeView view;
  json::Value summaries = json::Value::array();
  for (const auto& context : contexts) {
    auto locked = context.engine->lock();
    if (!locked) return std::unexpected(ServiceError::Storage);
    auto collected = collect_one(***locked, registry);
    if (!collected) return std::unexpected(collected.error());
    view.entries.push_back(std::move(collected->entry));
    summaries.push_back(std::move(collected->summary));
  }
  auto checks = readiness::count_active_probes(registry);
  if (!checks) return std::unexpected(checks.error());
  view.work_summary = json::Value::object();
  view.work_summary["projects"] = std::move(summaries);
  view.work_summary["service_checks_active"] = *checks;
  return view;
}

boost::asio::awaitable<std::expected<RuntimeView, ServiceError>> gather(exec::BlockingPool& pool,
                                                                        std::vector<ScopeContext> contexts,
                                                                        readiness::ReadinessRegistry& registry,
                                                                        std::size_t permits) {
  std::vector<exec::AsyncSemaphore::Permit> held;
  held.reserve(contexts.size());
  for (const auto& context : contexts) {
    auto permit = co_await context.store_permits->acquire(permits);
    if (!permit) co_return std::unexpected(ServiceError::Storage);
    held.push_back(std::move(*permit));
  }
  auto view = co_await exec::run_blocking(pool, [&contexts, &registry] { return collect(contexts, registry); });
  if (!view) co_return std::unexpected(ServiceError::Storage);
  co_return std::move(*view);
}

boost::asio::awaitable<std::expected<ServiceStatus, ServiceError>> preview(ServiceState& state,
                                                                          OpenProjectsView& projects,
                                                                          exec::BlockingPool& pool) {
  auto phase = service_state::phase(state);
  if (!phase) co_return std::unexpected(phase.error());
  if (*phase != ServicePhase::Running) co_return service_state::snapshot(state);
  auto hold = co_await state.operations_lock().async_lock_shared(boost::asio::use_awaitable);
  phase = service_state::phase(state);
  if (!phase) co_return std::unexpected(phase.error());
  if (*phase != ServicePhase::Running) co_return service_state::snapshot(state);
  auto contexts = projects.all_contexts();
  if (!contexts) co_return std::unexpected(ServiceError::Storage);
  auto view = co_await gather(pool, std::move(*contexts), projects.readiness(), 1);
  if (!view) co_return std::unexpected(ServiceError::Storage);
  co_return service_state::update_runtime(state, std::move(view->entries), std::move(view->work_summary));
}

}  // namespace korvelin::web::service::service_runtime
