#pragma once
// The commands that automatic resume retries issue through the command
// executor: a resume's start-up failure, a scheduled retry and its start.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

enum class ResumeFailureKind : std::uint8_t { ResumeExited, ResumeReopen };

// The automatic resume retry of a session whose native resume failed.
struct ResumeRetryPlan {
  std::string instance_id;
  std::string failed_attempt_id;
  std::optional<lab_state::WorkerAssignment> worker;
  std::uint8_t attempts = 1;  // 1 to 3
  bool summary_only = false;
};

namespace changes {

void record_resume_startup_failure(lab_state::LabState& state, std::string_view session_id, std::string_view attempt_id,
                                   std::string_view code, bool remove);
void record_resume_retry_started(lab_state::LabState& state, std::string_view session_id,
                                 std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                 const std::optional<lab_state::WorkerAssignment>& worker);

}  // namespace changes

// "<attempt>-resume-exited-recorded" or "-resume-reopen-recorded"; with
// `remove` the session's start-up failure is dropped instead of recorded.
Applied record_resume_startup_failure(CollaborationStore& store, std::string_view session_id,
                                      std::string_view attempt_id, ResumeFailureKind kind, std::string_view code,
                                      bool remove);
// "<failed attempt>-resume-retry": attempts 1, 2, 3 wait 15, 30, 60 s from
// `now_ms`; any other count is InvalidInput.
Applied schedule_resume_retry(CollaborationStore& store, std::string_view session_id, const ResumeRetryPlan& plan,
                              std::uint64_t now_ms);
Applied record_resume_retry_started(CollaborationStore& store, std::string_view session_id,
                                    std::string_view failed_attempt_id, std::string_view started_attempt_id,
                                    const std::optional<lab_state::WorkerAssignment>& worker);

}  // namespace korvelin::collab::commands
