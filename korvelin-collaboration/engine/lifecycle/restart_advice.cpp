#include "korvelin-collaboration/engine/lifecycle/restart_advice.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"
#include "korvelin-collaboration/engine/lifecycle/config_change.hpp"
#include "korvelin-collaboration/engine/lifecycle/restarts.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/result.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace {

using namespace json::table;

constexpr json::Field executor_run_fields[] = {
    field<&ExecutorRun::task_id>("task_id"),
    field<&ExecutorRun::run_id>("run_id"),
};
constexpr json::Record executor_run_record{"ExecutorRun", executor_run_fields, json::Unknown::skip};

constexpr json::Field advice_fields[] = {
    field<&RestartAdvice::revision>("revision"),
    field<&RestartAdvice::instance_version>("instance_version"),
    field<&RestartAdvice::categories>("categories"),
    field<&RestartAdvice::reason>("reason"),
    field<&RestartAdvice::native_config>("native_config"),
    field<&RestartAdvice::hot_reload>("hot_reload"),
    field<&RestartAdvice::restartable>("restartable"),
    field<&RestartAdvice::turn_active>("turn_active"),
    field<&RestartAdvice::launch_blocked>("launch_blocked"),
    field<&RestartAdvice::fresh_process>("fresh_process"),
    field<&RestartAdvice::exact_resume>("exact_resume"),
    field<&RestartAdvice::executor_runs>("executor_runs"),
    field<&RestartAdvice::terminal_hint>("terminal_hint"),
};
constexpr json::Record advice_record{"RestartAdvice", advice_fields, json::Unknown::skip};

constexpr json::Field request_view_fields[] = {
    field<&RestartRequestView::command_id>("command_id"),
    field<&RestartRequestView::when>("when"),
    field<&RestartRequestView::state>("state"),
    field<&RestartRequestView::reason>("reason"),
    field<&RestartRequestView::target_revision>("target_revision"),
    field<&RestartRequestView::session_id>("session_id"),
    field<&RestartRequestView::old_attempt_id>("old_attempt_id"),
    field<&RestartRequestView::new_attempt_id>("new_attempt_id"),
    field<&RestartRequestView::fresh_process>("fresh_process"),
    field<&RestartRequestView::native_confirmed>("native_confirmed"),
};
constexpr json::Record request_view_record{"RestartRequestView", request_view_fields, json::Unknown::skip};

constexpr json::Field instance_restart_fields[] = {
    field<&InstanceRestart::instance_id>("instance_id"),
    field<&InstanceRestart::pending>("pending"),
    field<&InstanceRestart::request>("request"),
};
constexpr json::Record instance_restart_record{"InstanceRestart", instance_restart_fields, json::Unknown::skip};

std::string_view category_label(std::string_view category) {
  static const std::map<std::string_view, std::string_view> labels{
      {"model", "模型"},          {"tools", "工具配置"},      {"mcp", "工具配置"},
      {"source", "配置来源"},     {"profile", "配置来源"},    {"auth", "认证"},
      {"credential", "认证"},     {"api_key", "认证"},        {"provider", "提供方"},
      {"base_url", "接口地址"},   {"endpoint", "接口地址"},   {"fast_mode", "快速模式"},
      {"ultracode", "Ultracode"}, {"service_tier", "服务档位"}, {"reasoning_effort", "思考档位"},
  };
  const auto found = labels.find(category);
  return found == labels.end() ? std::string_view("其他设置") : found->second;
}

const LiveSession* live(const Engine& engine, std::string_view key) {
  const auto found = engine.live_sessions.find(std::string(key));
  return found == engine.live_sessions.end() ? nullptr : &found->second;
}
bool matches(const Engine& engine, const lab_state::RestartTarget& target) {
  const LiveSession* session = live(engine, target.session_id);
  return session != nullptr && !session->process_closed && session->attempt_id == target.attempt_id;
}

// Rules 2 to 4 of the restart blocker: what keeps any start from going ahead.
std::optional<std::string> launch_blocker(const Engine& engine, const lab_state::LabState& state) {
  if (engine.stopping) return std::string(blocker_texts::stopping);
  if (state.pending_handoff) return std::string(blocker_texts::handoff_pending);
  if (!state.authorization.native_config || !state.authorization.model_calls) {
    return std::string(blocker_texts::not_authorized);
  }
  return std::nullopt;
}

std::expected<RestartAdvice, Kind> build_advice(Engine& engine, const lab_state::LabState& state,
                                                const lab_state::RestartMarker& marker,
                                                const std::optional<std::string>& blocker) {
  const auto instance = state.instances.find(marker.instance_id);
  const bool known = instance != state.instances.end();
  RestartAdvice advice;
  advice.revision = std::to_string(marker.revision);
  advice.instance_version = known ? std::to_string(instance->second.version) : std::string();
  advice.categories.assign(marker.categories.begin(), marker.categories.end());
  advice.reason = restart_reason_text(marker.categories);
  advice.native_config = marker.native_config;
  // The host answers "unsupported" whenever the native configuration did
  // not change; an instance no longer kept cannot be asked.
  if (!known) {
    advice.hot_reload = "unknown";
  } else if (!marker.native_config) {
    advice.hot_reload = "unsupported";
  } else {
    advice.hot_reload = engine.native_host->restart_advice(instance->second, advice.categories, true);
  }
  const std::optional<lab_state::RestartTarget> target = live_coordinator_target(engine, state, marker);
  advice.restartable = target.has_value();
  if (target) {
    KV_TRY(advice.turn_active, governance::session_busy(engine, target->session_id));
    KV_TRY(advice.fresh_process, governance::session_never_started(engine, target->session_id));
  }
  advice.exact_resume = !known || engine.native_host->supports_exact_resume(instance->second);
  std::optional<std::string> model_message;
  if (target && !advice.fresh_process && known) {
    KV_TRY(model_message, resume_model_blocker(engine, RunConfiguration{instance->second}, target->session_id));
  }
  if (blocker) {
    advice.launch_blocked = blocker;
  } else if (target && !advice.fresh_process && !advice.exact_resume) {
    advice.launch_blocked = std::string(restart_texts::no_exact_resume);
  } else {
    advice.launch_blocked = std::move(model_message);
  }
  for (const lab_state::RestartTarget& each : marker.targets) {
    if (each.role != lab_state::MessageRole::executor) continue;
    const LiveSession* session = live(engine, each.session_id);
    if (session != nullptr && session->assignment) {
      advice.executor_runs.push_back({session->assignment->task_id, session->assignment->run_id});
    }
  }
  if (marker.native_config) advice.terminal_hint = std::string(terminal_hint_text);
  return advice;
}

RestartRequestView view_of(const lab_state::RestartRequest& request) {
  return {request.command_id,        request.when,           request.state,          request.reason,
          std::to_string(request.target_revision), request.session_id, request.old_attempt_id,
          request.new_attempt_id,    request.fresh_process,  request.native_session_id.has_value()};
}

// Whether a request without an advice is still worth showing: one open, or
// one that ended for the coordinator process running now (C).
bool shown_alone(const lab_state::RestartRequest& request, const std::optional<std::string>& current) {
  using lab_state::RestartState;
  switch (request.state) {
    case RestartState::Scheduled:
    case RestartState::Restarting:
      return true;
    case RestartState::Deferred:
      return false;
    case RestartState::Resumed:
      return request.reason && request.new_attempt_id == current;
    case RestartState::Blocked:
    case RestartState::Failed:
    case RestartState::ReconciliationRequired:
      return !current || request.old_attempt_id == current || request.new_attempt_id == current;
  }
  return false;
}

}  // namespace

const json::Record& describe(json::of<ExecutorRun>) { return executor_run_record; }
const json::Record& describe(json::of<RestartAdvice>) { return advice_record; }
const json::Record& describe(json::of<RestartRequestView>) { return request_view_record; }
const json::Record& describe(json::of<InstanceRestart>) { return instance_restart_record; }

std::string restart_reason_text(const std::set<std::string>& categories) {
  std::vector<std::string_view> labels;
  for (const std::string& category : categories) {
    const std::string_view label = category_label(category);
    if (std::ranges::find(labels, label) == labels.end()) labels.push_back(label);
  }
  std::string out = "已更新：";
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += "、";
    out += labels[i];
  }
  return out;
}

std::expected<std::vector<InstanceRestart>, Kind> restart_advice(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, store::load_lab_state(*engine.collab));
  std::optional<std::string> current;
  if (state->coordinator && state->coordinator->session_id) {
    const LiveSession* session = live(engine, *state->coordinator->session_id);
    if (session != nullptr && !session->process_closed) current = session->attempt_id;
  }
  const std::optional<std::string> blocker = launch_blocker(engine, *state);

  std::set<std::string> ids;
  for (const auto& [id, marker] : state->restart_markers) ids.insert(id);
  for (const auto& [id, request] : state->restarts) ids.insert(id);
  std::vector<InstanceRestart> out;
  for (const std::string& id : ids) {
    InstanceRestart entry{id, std::nullopt, std::nullopt};
    const auto marker = state->restart_markers.find(id);
    if (marker != state->restart_markers.end() &&
        std::ranges::any_of(marker->second.targets, [&](const auto& target) { return matches(engine, target); })) {
      KV_TRY(RestartAdvice advice, build_advice(engine, *state, marker->second, blocker));
      entry.pending = std::move(advice);
    }
    if (const auto request = state->restarts.find(id); request != state->restarts.end()) {
      const lab_state::RestartRequest& r = request->second;
      const bool shown = entry.pending ? (r.target_revision == marker->second.revision ||
                                          r.state == lab_state::RestartState::Restarting)
                                       : shown_alone(r, current);
      if (shown) entry.request = view_of(r);
    }
    if (entry.pending || entry.request) out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace korvelin::collab::engine::lifecycle
