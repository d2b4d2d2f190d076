#include "korvelin-collaboration/engine/lifecycle/blockers.hpp"

#include <utility>

#include "korvelin-application/sqlite/sessions.hpp"
#include "korvelin-collaboration/customization/run_config.hpp"
#include "korvelin-collaboration/engine/recovery_confirmation.hpp"
#include "korvelin-collaboration/governance/session_checks.hpp"
#include "korvelin-collaboration/native_failure/native_failure.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::collab::engine::lifecycle {

namespace {

using Blocker = std::expected<std::optional<std::string>, Kind>;

std::string text(std::string_view value) { return std::string(value); }

// "登记会话正在自动恢复（第 <attempt>/3 次），等待原因：<held>。" with the
// retry's attempt as JSON text and its held reason when that is a string.
std::string automatic_resume_text(const json::Value& retry) {
  const json::Value* attempt = nullptr;
  const json::Value* held = nullptr;
  if (retry.is_object()) {
    if (const auto found = retry.find("attempt"); found != retry.end()) attempt = &*found;
    if (const auto found = retry.find("held"); found != retry.end()) held = &*found;
  }
  std::string out = "登记会话正在自动恢复（第 ";
  out += attempt ? json::dump(*attempt) : std::string("null");
  out += "/3 次），等待原因：";
  out += held && held->is_string() ? held->get<std::string>() : std::string("退避或原生握手");
  out += "。";
  return out;
}

// The blocker of a coordinator session under an automatic resume retry.
Blocker automatic_resume_blocker(Engine& engine, std::string_view session_id) {
  auto retries = engine.services->resume_retry_states(engine);
  if (!retries) return std::unexpected(retries.error());
  const auto found = retries->find(std::string(session_id));
  if (found == retries->end()) return std::nullopt;
  return automatic_resume_text(found->second);
}

std::string startup_failure_text(std::string_view code, std::string_view advice) {
  std::string out(native_failure::user_message(code));
  out += advice;
  return out;
}

// The checks of a registered coordinator session, from its record on.
Blocker registered_session_blocker(Engine& engine, const lab_state::LabState& state,
                                   const lab_state::AgentInstance& instance, const std::string& session_id) {
  if (engine.closed || !engine.task_app) return std::unexpected(Kind::NotFound);
  auto read = application::sqlite::read_session_record(engine.task_app->store.connection, engine.project_id(),
                                                       session_id);
  if (!read) return std::unexpected(vocab::error_kind_from_task_error(read.error()));
  if (!*read || (*read)->attempts.empty()) return std::unexpected(Kind::NotFound);
  const application::SessionRecord& record = **read;
  const application::SessionAttempt& current = record.attempts.back();
  const bool closed = current.state == application::SessionState::Closed;

  if (const auto failure = state.session_startup_failures.find(session_id);
      failure != state.session_startup_failures.end() && failure->second.attempt_id == current.id) {
    return startup_failure_text(failure->second.code, blocker_texts::startup_failure_advice);
  }
  NativeHost& host = *engine.native_host;
  if (record.native_session_id && !host.supports_exact_resume(instance)) return text(blocker_texts::no_exact_resume);
  if (record.native_session_id && closed) {
    const auto identity = record.identity();
    ResumeBinding binding{RunConfiguration{instance}, record.intent.private_state_dir, session_id,
                          identity ? json::to_value(*identity) : json::Value(), engine.project.workspace};
    if (auto resumable = host.confirm_acp_resume(binding); !resumable) return text(resumable.error().message());
  }
  auto exact = exact_resume_blocker(engine);
  if (!exact) return std::unexpected(exact.error());
  if (*exact) return text(blocker_texts::unchecked_outcome);
  auto item = engine.services->recovery_item_names(engine, session_id);
  if (!item) return std::unexpected(item.error());
  if (*item) return text(blocker_texts::unchecked_outcome);
  if (!record.native_session_id) {
    bool fresh = false;
    if (closed) {
      auto never_started = governance::session_never_started(engine, session_id);
      if (!never_started) return std::unexpected(never_started.error());
      fresh = *never_started;
    }
    if (!fresh) return text(blocker_texts::identity_unconfirmed);
  }
  auto config = customization::resolve_supported_run_config(engine, instance.instance_id);
  if (!config) return std::unexpected(config.error());
  auto confirmed = engine.services->configuration_confirmed(engine, record.intent.private_state_dir, *config);
  if (!confirmed) return std::unexpected(confirmed.error());
  if (*confirmed) return std::nullopt;
  return text(blocker_texts::source_changed);
}

}  // namespace

namespace {

using namespace json::table;

constexpr std::string_view wait_state_words[] = {"starting", "ready",           "running",    "restarting",
                                                 "stopping", "needs_attention", "not_started"};
constexpr json::Words wait_state_table{"CoordinatorWaitState", wait_state_words};

constexpr json::Field wait_reason_fields[] = {
    field<&CoordinatorWaitReason::state>("state"),
    field<&CoordinatorWaitReason::reason>("reason"),
    field<&CoordinatorWaitReason::session_id>("session_id"),
    field<&CoordinatorWaitReason::native_confirmed>("native_confirmed"),
};
constexpr json::Record wait_reason_record{"CoordinatorWaitReason", wait_reason_fields, json::Unknown::skip};

}  // namespace

const json::Words& describe(json::of<CoordinatorWaitState>) { return wait_state_table; }
const json::Record& describe(json::of<CoordinatorWaitReason>) { return wait_reason_record; }

Blocker coordinator_launch_blocker(Engine& engine, const lab_state::LabState& state) {
  if (!state.coordinator) return std::nullopt;
  const lab_state::Coordinator& coordinator = *state.coordinator;
  if (coordinator.session_id) {
    auto retrying = automatic_resume_blocker(engine, *coordinator.session_id);
    if (!retrying || *retrying) return retrying;
  }
  if (engine.stopping) return text(blocker_texts::stopping);
  if (state.pending_handoff) return text(blocker_texts::handoff_pending);
  if (!state.authorization.native_config || !state.authorization.model_calls) {
    return text(blocker_texts::not_authorized);
  }
  const auto instance = state.instances.find(coordinator.instance_id);
  if (instance == state.instances.end()) return text(blocker_texts::instance_missing);
  NativeHost& host = *engine.native_host;
  if (const LaunchReadiness readiness = host.launch_readiness(instance->second); readiness.code != "available") {
    return readiness.message.empty() ? text(blocker_texts::instance_unavailable) : readiness.message;
  }
  if (!host.supports_control_mode(instance->second, state.mode)) return text(blocker_texts::mode_unsupported);
  if (!coordinator.session_id) return std::nullopt;
  return registered_session_blocker(engine, state, instance->second, *coordinator.session_id);
}

std::expected<std::optional<CoordinatorWaitReason>, Kind> coordinator_wait_reason(Engine& engine) {
  if (engine.closed || !engine.collab) return std::unexpected(Kind::NotFound);
  auto read = store::read_lab_state(*engine.collab);
  if (!read) return std::unexpected(read.error());
  const lab_state::LabState& state = *read;
  if (!state.coordinator) return std::nullopt;
  const lab_state::Coordinator& coordinator = *state.coordinator;

  if (coordinator.session_id) {
    const std::string& session_id = *coordinator.session_id;
    const auto found = engine.live_sessions.find(session_id);
    const LiveSession* live = found == engine.live_sessions.end() ? nullptr : &found->second;
    // A live session whose outcome is unconfirmed and whose close has not
    // begun needs the user even while a resume retry exists for it.
    const bool needs_attention = live && live->outcome_unconfirmed && !live->process_closed && !live->close_started_at;
    if (!needs_attention) {
      auto retrying = automatic_resume_blocker(engine, session_id);
      if (!retrying) return std::unexpected(retrying.error());
      if (*retrying) {
        return CoordinatorWaitReason{CoordinatorWaitState::Restarting, std::move(*retrying), session_id, false};
      }
    }
    if (live && !live->process_closed) {
      CoordinatorWaitReason view{CoordinatorWaitState::Starting, std::nullopt, session_id, live->native_confirmed};
      if (live->outcome_unconfirmed) {
        view.state = CoordinatorWaitState::NeedsAttention;
        const auto failure = state.session_startup_failures.find(session_id);
        view.reason = failure != state.session_startup_failures.end() && failure->second.attempt_id == live->attempt_id
                          ? startup_failure_text(failure->second.code, blocker_texts::live_failure_advice)
                          : text(blocker_texts::process_unchecked);
      } else if (live->ending) {
        view.state = CoordinatorWaitState::Stopping;
      } else if (live->native_started) {
        if (live->active_turn) {
          view.state = CoordinatorWaitState::Running;
        } else {
          view.state = CoordinatorWaitState::Ready;
          if (state.control == lab_state::ControlState::Paused) view.reason = text(blocker_texts::paused);
        }
      } else {
        const auto restart = state.restarts.find(coordinator.instance_id);
        if (restart != state.restarts.end() && restart->second.state == lab_state::RestartState::Restarting &&
            restart->second.new_attempt_id == live->attempt_id) {
          view.state = CoordinatorWaitState::Restarting;
        }
      }
      return view;
    }
  }

  auto blocker = coordinator_launch_blocker(engine, state);
  if (!blocker) return std::unexpected(blocker.error());
  std::optional<std::string> reason = std::move(*blocker);
  if (!reason) {
    if (engine.coordinator_start_failure.notice && engine.coordinator_start_failure.state_version == state.version) {
      reason = engine.coordinator_start_failure.notice;
    } else {
      reason = text(blocker_texts::not_running);
    }
  }
  return CoordinatorWaitReason{CoordinatorWaitState::NotStarted, std::move(reason), coordinator.session_id, false};
}

}  // namespace korvelin::collab::engine::lifecycle
