#pragma once
// What the Lab recorded about one attempt to start or resume an agent
// instance's native session: which instance, runtime and program version,
// which task and run, how it was launched, the agent's later confirmation of
// its model settings, and the attempt's tool evidence and header capture.
// The `record` of an `attempt_observations` row; the store's SQL and the
// service diagnostics read several members straight from the text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/launch_observation.hpp"
#include "korvelin-collaboration/lab_state/native_header_observation.hpp"
#include "korvelin-collaboration/tool_evidence/tool_evidence.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/agent_runtime.hpp"

namespace korvelin::collab::lab_state {

struct AttemptObservation {
  std::string attempt_id;
  std::string session_id;
  std::string instance_id;
  vocab::AgentRuntime runtime;
  std::string runtime_version;
  std::optional<std::string> task_id;  // none outside task work
  std::optional<std::string> run_id;
  bool resumed = false;
  LaunchObservation launch;
  std::optional<std::uint64_t> observed_at_ms;  // none only when the clock read before 1970
  bool confirmed = false;                       // turns true at most once
  std::optional<std::string> observed_model;
  std::optional<std::string> observed_effort;
  std::optional<std::string> observed_provider;
  std::optional<std::uint64_t> confirmed_at_ms;
  std::optional<tool_evidence::AttemptToolEvidence> tool_evidence;        // left out when none
  std::optional<NativeHeaderObservation> header_capture;   // left out when none
  bool operator==(const AttemptObservation&) const = default;

  // Whether the store may keep it: its attempt, session and instance ids are
  // checked texts (not blank, no control character) of at most 512 bytes.
  bool storable() const;
};
const json::Record& describe(json::of<AttemptObservation>);

// One attempt of a run view: the attempt's identity with its tool evidence
// laid into the same object (written only). As a JSON value its keys come
// in name order, the evidence's mixed with the attempt's.
struct AttemptToolEvidenceView {
  std::string attempt_id;
  std::string session_id;
  vocab::AgentRuntime runtime;
  std::string runtime_version;
  bool resumed = false;
  tool_evidence::AttemptToolEvidence evidence;  // an attempt without evidence shows the four nulls
  bool operator==(const AttemptToolEvidenceView&) const = default;

  static AttemptToolEvidenceView of(const AttemptObservation& observation);
};
const json::Record& describe(json::of<AttemptToolEvidenceView>);

// The limits of the reported model settings that a confirmation keeps.
inline constexpr std::size_t max_observed_value_chars = 256;

// A reported model, effort or provider as the confirmation keeps it: none
// when it is empty or only white space, longer than 256 characters, or holds
// a control character (below 32, or 127 to 159).
std::optional<std::string> observed_value(std::string_view reported);

// Records the agent's confirmation of the attempt's model settings: only the
// first confirmation counts; a later one changes nothing and gives false.
bool confirm(AttemptObservation& observation, std::optional<std::string_view> model,
             std::optional<std::string_view> effort, std::optional<std::string_view> provider,
             std::optional<std::uint64_t> now_ms);

}  // namespace korvelin::collab::lab_state
