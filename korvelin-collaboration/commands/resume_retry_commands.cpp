#include "korvelin-collaboration/commands/resume_retry_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::saturating_add;

namespace {

using store::CommandRequest;
using runner::always;
using runner::run;

}  // namespace

namespace changes {

void record_resume_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                                   std::string_view code, bool remove) {
  const std::string session(session_id);
  if (remove) {
    state.session_startup_failures.erase(session);
  } else {
    lab_state::SessionStartupFailure failure{std::string(attempt_id), std::string(code), std::nullopt};
    const auto earlier = state.session_startup_failures.find(session);
    if (earlier != state.session_startup_failures.end() && earlier->second.attempt_id == attempt_id &&
        earlier->second.code == code) {
      failure.error = earlier->second.error;
    }
    state.session_startup_failures.insert_or_assign(session, std::move(failure));
  }
  const auto retry = state.session_resume_retries.find(session);
  if (retry != state.session_resume_retries.end() &&
      (retry->second.failed_attempt_id == attempt_id || retry->second.started_attempt_id == attempt_id)) {
    state.session_resume_retries.erase(retry);
  }
  state.worker_resumes.erase(session);
}

void record_resume_retry_started(lab_state::LabState& state, std::string_view session_id,
                                 std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                 const std::optional<lab_state::WorkerAssignment>& worker) {
  const auto retry = state.session_resume_retries.find(std::string(session_id));
  if (retry != state.session_resume_retries.end() && retry->second.failed_attempt_id == failed_attempt_id) {
    retry->second.started_attempt_id = std::string(started_attempt_id);
    retry->second.worker = worker;
  }
  for (auto& [instance, restart] : state.restarts) {
    if (restart.session_id == session_id && restart.state == lab_state::RestartState::Restarting) {
      restart.new_attempt_id = std::string(started_attempt_id);
    }
  }
}

}  // namespace changes

Applied record_resume_startup_failure(CollaborationStore& store, std::string_view session_id,
                                      std::string_view attempt_id, ResumeFailureKind kind, std::string_view code,
                                      bool remove) {
  const std::string_view kind_text = kind == ResumeFailureKind::ResumeExited ? "resume-exited" : "resume-reopen";
  return run(store, joined({attempt_id, "-", kind_text, "-recorded"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, attempt_id, code),
             always([&](lab_state::LabState& state) {
               changes::record_resume_startup_failure(state, session_id, attempt_id, code, remove);
             }));
}

Applied schedule_resume_retry(CollaborationStore& store, std::string_view session_id, const ResumeRetryPlan& plan,
                              std::uint64_t now_ms) {
  if (plan.attempts < 1 || plan.attempts > 3) return std::unexpected(ErrorKind::InvalidInput);
  constexpr std::uint64_t delays_ms[] = {15'000, 30'000, 60'000};
  const lab_state::SessionResumeRetry retry{plan.instance_id,
                                 plan.worker,
                                 plan.failed_attempt_id,
                                 plan.attempts,
                                 saturating_add(now_ms, delays_ms[plan.attempts - 1]),
                                 std::nullopt,
                                 plan.summary_only};
  return run(store, joined({plan.failed_attempt_id, "-resume-retry"}), std::nullopt,
             store::request_text::array(std::nullopt, session_id, retry), always([&](lab_state::LabState& state) {
               state.session_resume_retries.insert_or_assign(std::string(session_id), retry);
             }));
}

Applied record_resume_retry_started(CollaborationStore& store, std::string_view session_id,
                                    std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                    const std::optional<lab_state::WorkerAssignment>& worker) {
  return run(store, joined({started_attempt_id, "-resume-retry-started"}), std::nullopt,
             CommandRequest::write_resume_retry_start(std::nullopt, session_id, failed_attempt_id, started_attempt_id,
                                                      worker),
             always([&](lab_state::LabState& state) {
               changes::record_resume_retry_started(state, session_id, failed_attempt_id, started_attempt_id, worker);
             }));
}

}  // namespace korvelin::collab::commands
