#include "korvelin-collaboration/store/attempt_evidence.hpp"

#include <algorithm>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::store {

StoreResult<bool> update_attempt_observation(store::CollaborationStore& store, std::string_view attempt_id,
                                             const EvidenceChange& change) {
  KV_TRY_VOID(vocab::ids::validate_request_id(attempt_id));
  KV_TRY(store::db::Transaction transaction, store::sql_begin_immediate(store.connection));
  KV_TRY(const auto text, store::mapped(store.connection.query_optional<std::string>(
                              "SELECT record FROM attempt_observations WHERE attempt=?1", attempt_id)));
  if (!text) return false;
  KV_TRY(lab_state::AttemptObservation observation, store::decode_stored<lab_state::AttemptObservation>(*text));
  if (observation.attempt_id != attempt_id) return std::unexpected(store::ErrorKind::CorruptStore);
  tool_evidence::AttemptToolEvidence evidence =
      observation.tool_evidence.value_or(tool_evidence::AttemptToolEvidence{});
  if (!change(evidence)) return false;
  observation.tool_evidence = std::move(evidence);
  const auto written = json::try_to_text(observation);
  if (!written || !support::utf8::valid(*written)) return std::unexpected(store::ErrorKind::InvalidInput);
  KV_TRY_VOID(store::mapped(store.connection.execute("UPDATE attempt_observations SET record=?2 WHERE attempt=?1",
                                                     attempt_id, *written)));
  // The feed has changed although no feed row carries the observation.
  KV_TRY_VOID(next_feed_counter(store, kRevCounter));
  KV_TRY_VOID(store::sql_commit(transaction));
  return true;
}

bool note_first_bridge_call(tool_evidence::AttemptToolEvidence& evidence, std::string_view tool,
                            std::string_view turn_id, std::optional<std::uint64_t> observed_at_ms) {
  if (evidence.lab_bridge_first_call) return false;
  evidence.lab_bridge_first_call =
      tool_evidence::LabBridgeCall{std::string(tool), std::string(turn_id), observed_at_ms};
  return true;
}

bool note_mcp_server(tool_evidence::AttemptToolEvidence& evidence, std::string_view name,
                     tool_evidence::McpStartupStatus status, std::optional<std::uint64_t> observed_at_ms) {
  if (!evidence.mcp) evidence.mcp = tool_evidence::NativeMcpEvidence{};
  auto& servers = evidence.mcp->servers;
  const auto listed = std::ranges::find_if(
      servers, [&](const tool_evidence::NativeMcpServerEvidence& server) { return server.name == name; });
  if (listed != servers.end()) {
    if (listed->status == status) return false;
    listed->status = status;
    listed->observed_at_ms = observed_at_ms;
    return true;
  }
  if (servers.size() >= kMaxMcpServers) return false;
  servers.push_back(tool_evidence::NativeMcpServerEvidence{std::string(name), status, observed_at_ms});
  return true;
}

StoreResult<bool> record_attempt_evidence(store::CollaborationStore& store, std::string_view attempt_id,
                                          std::string_view turn_id, std::string_view tool,
                                          std::optional<std::uint64_t> observed_at_ms) {
  KV_TRY_VOID(vocab::ids::validate_request_id(turn_id));
  return update_attempt_observation(store, attempt_id, [&](tool_evidence::AttemptToolEvidence& evidence) {
    return note_first_bridge_call(evidence, tool, turn_id, observed_at_ms);
  });
}

}  // namespace korvelin::collab::store

namespace korvelin::collab::store {

StoreResult<std::vector<lab_state::AttemptObservation>> attempt_observations_of_run(CollaborationStore& store,
                                                                         std::string_view task_id,
                                                                         std::string_view run_id) {
  if (!vocab::text::check_text(task_id) || !vocab::text::check_text(run_id)) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  // json_extract fails the whole statement on a record that is not JSON;
  // such a record is selected instead, so that decoding reports it.
  KV_TRY(const auto texts, mapped(store.connection.query_all<std::string>(
                               "SELECT record FROM attempt_observations WHERE CASE WHEN json_valid(record) THEN "
                               "json_extract(record,'$.task_id')=?1 AND json_extract(record,'$.run_id')=?2 "
                               "ELSE 1 END ORDER BY seq",
                               task_id, run_id)));
  std::vector<lab_state::AttemptObservation> observations;
  observations.reserve(texts.size());
  for (const std::string& text : texts) {
    KV_TRY(lab_state::AttemptObservation observation, decode_stored<lab_state::AttemptObservation>(text));
    observations.push_back(std::move(observation));
  }
  return observations;
}

}  // namespace korvelin::collab::store
