#include "korvelin-collaboration/engine/control_records.hpp"

#include <utility>

#include "korvelin-collaboration/store/approval_changes.hpp"

namespace korvelin::collab::engine {

void record_instance_version(lab_state::LabState& state, const lab_state::AgentInstance& instance) {
  state.instance_versions[instance.instance_id].insert_or_assign(instance.version, instance);
}

store::StoreResult<void> open_dispatch_approval(lab_state::LabState& state, std::string approval_id,
                                                std::string task_id, std::string summary, const json::Value& payload) {
  if (!payload.is_object()) return std::unexpected(store::ErrorKind::CorruptStore);
  const auto instance = payload.find("instance");
  if (instance == payload.end() || !instance->is_string()) return std::unexpected(store::ErrorKind::CorruptStore);
  store::approvals::propose_dispatch(state, std::move(approval_id), std::move(task_id),
                                     instance->get<std::string>(), std::move(summary), payload);
  return {};
}

}  // namespace korvelin::collab::engine
