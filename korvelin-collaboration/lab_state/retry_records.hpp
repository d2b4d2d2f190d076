#pragma once
// The stored state of the Lab's automatic retries: of a failed coordinator
// turn (one per conversation), of a failed worker turn (one per run) and of
// a failed session resume (one per session).
#include <cstdint>
#include <optional>
#include <string>

#include "korvelin-collaboration/lab_state/worker_assignment.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class CoordinatorRetryPhase : std::uint8_t { Ending, Waiting, Queued, Running, Exhausted, Blocked };
const json::Words& describe(json::of<CoordinatorRetryPhase>);

// Every member is written every time, none as null.
struct CoordinatorRetry {
  std::uint8_t schema_version = 0;  // 1 for every record the engine makes; 0 for one stored without it
  std::string session_id;
  std::string instance_id;
  std::string failed_turn;
  std::string category;  // a turn-error category, or "other"; any text reads
  std::uint32_t attempts = 0;
  std::optional<std::uint32_t> native_attempts;  // none when the runtime did not tell
  std::uint32_t lab_attempts = 0;
  std::uint32_t resume_attempts = 0;
  std::uint32_t unattributed_attempts = 0;
  bool pi_native_retry_used = false;
  CoordinatorRetryPhase phase = CoordinatorRetryPhase::Ending;
  std::optional<std::uint64_t> due_ms;
  std::optional<std::string> continuation_turn;
  bool operator==(const CoordinatorRetry&) const = default;
};
const json::Record& describe(json::of<CoordinatorRetry>);

struct ExecutorRetry {
  std::string task_id;
  std::string instance_id;
  std::string session_id;
  std::string failed_turn;
  std::string category;
  std::uint8_t attempts = 0;  // this retry included; the first record has 1
  std::uint8_t native_attempts = 0;
  std::optional<std::uint64_t> due_ms;  // left out while none
  bool sent = false;
  bool tools_ran = false;
  bool operator==(const ExecutorRetry&) const = default;
};
const json::Record& describe(json::of<ExecutorRetry>);

struct SessionResumeRetry {
  std::string instance_id;
  std::optional<WorkerAssignment> worker;  // none for the coordinator's session
  std::string failed_attempt_id;
  std::uint8_t attempts = 0;  // 1 to 3
  std::uint64_t due_ms = 0;
  std::optional<std::string> started_attempt_id;
  bool summary_only = false;
  bool operator==(const SessionResumeRetry&) const = default;
};
const json::Record& describe(json::of<SessionResumeRetry>);

}  // namespace korvelin::collab::lab_state
