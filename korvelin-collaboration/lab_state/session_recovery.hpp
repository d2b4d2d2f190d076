#pragma once
// What the conversation state keeps about sessions whose state the Lab
// cannot confirm on its own or that wait for something: recoveries the user
// asked for, recover-command confirmations, failed starts, parked idle
// sessions and approved context compactions not yet run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class SessionRecoveryAction : std::uint8_t { ResumeOriginal, ConfirmEnded, NewCoordinatorSession };
const json::Words& describe(json::of<SessionRecoveryAction>);

// The user's decision as given; reading takes any booleans and text, the
// recovery operation decides whether it is acceptable.
struct SessionRecoveryRequest {
  std::string session_id;
  SessionRecoveryAction action = SessionRecoveryAction::ResumeOriginal;
  bool process_stopped = false;
  bool effects_checked = false;
  std::string reason;
  bool operator==(const SessionRecoveryRequest&) const = default;
};
const json::Record& describe(json::of<SessionRecoveryRequest>);

struct SessionRecoveryRecord {
  SessionRecoveryRequest request;
  std::string instance_id;
  std::string attempt_id;
  std::vector<std::string> turns;  // turns whose outcome was open; may be empty
  std::optional<WorkerAssignment> worker;
  std::optional<std::string> replacement_session_id;
  std::string handoff;
  bool notify_coordinator = false;  // left out when false
  bool operator==(const SessionRecoveryRecord&) const = default;
};
const json::Record& describe(json::of<SessionRecoveryRecord>);

struct RecoveryConfirmation {
  std::string session_id;
  std::string attempt_id;
  std::vector<std::string> turns;
  bool operator==(const RecoveryConfirmation&) const = default;
};
const json::Record& describe(json::of<RecoveryConfirmation>);

struct SessionStartupFailure {
  std::string attempt_id;
  std::string code;  // a native failure code or one of the Lab's closure codes; any text reads
  std::optional<TurnError> error;  // left out when none
  bool operator==(const SessionStartupFailure&) const = default;
};
const json::Record& describe(json::of<SessionStartupFailure>);

struct ParkedSession {
  WorkerAssignment worker;  // its `session_id` names the parked session; never null
  std::string attempt_id;
  std::uint64_t parked_at_ms = 0;
  bool operator==(const ParkedSession&) const = default;
};
const json::Record& describe(json::of<ParkedSession>);

struct PendingContextCompaction {
  std::string approval_id;
  std::string session_id;
  std::optional<std::uint64_t> requested_at_ms;  // none when the clock read before 1970
  bool operator==(const PendingContextCompaction&) const = default;
};
const json::Record& describe(json::of<PendingContextCompaction>);

}  // namespace korvelin::collab::lab_state
