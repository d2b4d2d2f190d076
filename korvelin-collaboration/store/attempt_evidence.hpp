#pragma once
// Tool evidence merged into an attempt's stored observation as the attempt
// makes Lab tool calls and reports its MCP servers. Observations are created
// only when an attempt is recorded; here they are only rewritten, each time
// in one immediate transaction that also takes the next feed 'rev'.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/attempt_observation.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

using store::StoreResult;

// A change of an attempt's tool evidence; true when it changed anything.
using EvidenceChange = std::function<bool(tool_evidence::AttemptToolEvidence&)>;

inline constexpr std::size_t kMaxMcpServers = 128;

// Applies `change` to the stored observation's tool evidence (a fresh one
// when it has none) and writes it back when the change reports true.
// False, with nothing written, when the attempt has no observation or the
// change changed nothing. Kinds: InvalidInput (the attempt id, or evidence
// holding text that is not UTF-8), CorruptStore
// (an unreadable observation, or one stored under another attempt id), Busy,
// Storage.
StoreResult<bool> update_attempt_observation(store::CollaborationStore& store, std::string_view attempt_id,
                                             const EvidenceChange& change);

// Keeps only the attempt's first Lab tool call.
bool note_first_bridge_call(tool_evidence::AttemptToolEvidence& evidence, std::string_view tool,
                            std::string_view turn_id, std::optional<std::uint64_t> observed_at_ms);

// A server keeps its place in the list and its latest status (a repeated
// status changes nothing); a new name is appended while fewer than 128 are
// listed, and dropped after that.
bool note_mcp_server(tool_evidence::AttemptToolEvidence& evidence, std::string_view name,
                     tool_evidence::McpStartupStatus status, std::optional<std::uint64_t> observed_at_ms);

// Records the attempt's first Lab tool call. Kinds: InvalidInput (the turn
// id, then the attempt id), and those of `update_attempt_observation`.
StoreResult<bool> record_attempt_evidence(store::CollaborationStore& store, std::string_view attempt_id,
                                          std::string_view turn_id, std::string_view tool,
                                          std::optional<std::uint64_t> observed_at_ms);

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

// The run's attempt observations in the order they were recorded. Kinds:
// InvalidInput (a task or run id that is empty, blank or holds a control
// character), CorruptStore (any unreadable observation of the run, or any
// stored record that is not JSON at all, whichever run it was for), Busy,
// Storage.
StoreResult<std::vector<lab_state::AttemptObservation>> attempt_observations_of_run(CollaborationStore& store,
                                                                         std::string_view task_id,
                                                                         std::string_view run_id);

}  // namespace korvelin::collab::store
