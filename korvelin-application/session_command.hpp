#pragma once
// Session commands: every step in the life of a native session (prepare,
// start or retry the creation, confirm, verify and begin a resume, interrupt,
// close, observe) as a stored record, the state machine that applies one to
// a session record, and the admission check of an attempt's task run.
#include "korvelin-application/records.hpp"
#include "korvelin-application/session.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace korvelin::application {

namespace session_command {
struct Prepare {
  SessionIntent intent;
  bool operator==(const Prepare&) const = default;
};
struct BeginCreation {
  bool operator==(const BeginCreation&) const = default;
};
struct RetryCreation {
  std::string attempt;
  std::string runtime_version;
  bool operator==(const RetryCreation&) const = default;
};
struct ConfirmCreated {
  SessionIdentity identity;
  std::string attempt;
  std::string runtime_version;
  bool operator==(const ConfirmCreated&) const = default;
};
struct VerifyResume {
  std::string verification_id;
  SessionIdentity identity;
  std::string evidence;
  bool operator==(const VerifyResume&) const = default;
};
struct BeginResume {
  std::string attempt;
  std::string verification_id;
  std::string runtime_version;
  std::optional<SessionRunBinding> run_binding;
  bool operator==(const BeginResume&) const = default;
};
struct ConfirmResumed {
  SessionIdentity identity;
  std::string attempt;
  std::string runtime_version;
  bool operator==(const ConfirmResumed&) const = default;
};
struct CloseAttempt {
  std::string attempt;
  std::string evidence;
  bool operator==(const CloseAttempt&) const = default;
};
struct MarkInterrupted {
  std::string attempt;
  std::string reason;
  bool operator==(const MarkInterrupted&) const = default;
};
struct Observe {
  std::string attempt;
  std::string category;
  std::string detail;
  bool operator==(const Observe&) const = default;
};
}  // namespace session_command

// Externally tagged: "BeginCreation", {"Prepare":{<intent>}}, and for the
// others an object named after the variant holding its fields. Holds a path
// (in the intent or an identity): written with `json::try_to_text`.
struct SessionCommand
    : std::variant<session_command::Prepare, session_command::BeginCreation, session_command::RetryCreation,
                   session_command::ConfirmCreated, session_command::VerifyResume, session_command::BeginResume,
                   session_command::ConfirmResumed, session_command::CloseAttempt, session_command::MarkInterrupted,
                   session_command::Observe> {
  using variant::variant;
  // The stored form; InvalidInput only for a path that is not UTF-8.
  Result<std::string> write_json() const;
};
const json::Variant& describe(json::of<SessionCommand>);

namespace session {

// Whether the request must carry an expected version: true for Prepare,
// BeginCreation, RetryCreation and BeginResume, which must, false for the
// others, which must not.
bool carries_expected_version(const SessionCommand& command);

// The operation name of the command's audit entry ("prepare", ...).
std::string_view audit_operation(const SessionCommand& command);

// The next record after `command`, computed on a copy of `current` (none
// when the session has no record yet).
Result<SessionRecord> apply_command(const std::optional<SessionRecord>& current, std::string_view session_id,
                                    std::string_view project_id, const SessionCommand& command);

// The run's existing binding to a session, as the task store keeps it.
struct RunSessionBinding {
  std::string session_id;
  std::string attempt_id;
  bool operator==(const RunSessionBinding&) const = default;
};

// What the run-binding check reads through the caller's task store
// connection. Each failure passes through unchanged.
struct RunBindingReads {
  // The task, rebuilt from its steps (NotFound for an unknown task).
  std::function<Result<domain::task::Task>(std::string_view task_id)> load_task;
  // The task's customization read, whose result is not used (only its
  // failure, e.g. DependencyUnsatisfied, matters).
  std::function<Result<void>(std::string_view task_id)> read_customization;
  std::function<Result<std::optional<RunSessionBinding>>(std::string_view task_id, std::string_view run_id)>
      run_binding;
};

// Whether the record's last attempt may serve its task run now. `starts`
// is true for the commands that start an attempt, false for Prepare.
Result<void> check_run_binding(const RunBindingReads& reads, const SessionRecord& record, bool starts);

}  // namespace session
}  // namespace korvelin::application
