#include "korvelin-collaboration/store/denial_annotations.hpp"

#include <utility>

namespace korvelin::collab::store {

namespace {

using store::ErrorKind;

// The approval's payload as an object to add members to.
StoreResult<json::Value*> payload_of(lab_state::LabState& state, std::string_view approval_id) {
  const auto found = state.approvals.find(std::string(approval_id));
  if (found == state.approvals.end()) return std::unexpected(ErrorKind::NotFound);
  json::Value& payload = found->second.payload;
  if (payload.is_null()) payload = json::Value::object();
  // Replacing another kind of payload would lose what the approval asked.
  if (!payload.is_object()) return std::unexpected(ErrorKind::CorruptStore);
  return &payload;
}

}  // namespace

StoreResult<void> annotate_denial(lab_state::LabState& state, std::string_view approval_id, std::string_view reason,
                                  std::string_view command, std::string_view id) {
  KV_TRY(json::Value* payload, payload_of(state, approval_id));
  (*payload)["deny_reason"] = std::string(reason);
  (*payload)["deny_reason_command"] = std::string(command);
  (*payload)["deny_reason_id"] = std::string(id);
  return {};
}

StoreResult<void> mark_denial_returns_queued(lab_state::LabState& state, std::string_view approval_id) {
  KV_TRY(json::Value* payload, payload_of(state, approval_id));
  (*payload)["deny_reason_returns_queued"] = true;
  return {};
}

StoreResult<store::CommandOutcome<void>> record_denial_reason(store::CollaborationStore& store,
                                                              std::string_view command_id,
                                                              store::ExpectedVersion expected, std::string request,
                                                              std::string approval_id, std::string reason,
                                                              std::string command, std::string id) {
  const store::Change<void> change = [&](lab_state::LabState& state) {
    return annotate_denial(state, approval_id, reason, command, id);
  };
  return store::execute_command<void>(store, command_id, expected, std::move(request), change);
}

StoreResult<store::CommandOutcome<void>> record_denial_returns_queued(store::CollaborationStore& store,
                                                                     std::string_view command_id,
                                                                     store::ExpectedVersion expected,
                                                                     std::string request, std::string approval_id) {
  const store::Change<void> change = [&](lab_state::LabState& state) {
    return mark_denial_returns_queued(state, approval_id);
  };
  return store::execute_command<void>(store, command_id, expected, std::move(request), change);
}

}  // namespace korvelin::collab::store
