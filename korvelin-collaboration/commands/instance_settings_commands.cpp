#include "korvelin-collaboration/commands/instance_settings_commands.hpp"

#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/switch_notices.hpp"
#include "korvelin-support/json/value.hpp"
#include "korvelin-support/json/writer.hpp"

namespace korvelin::collab::commands {

namespace {

const lab_state::AgentInstance* find_instance(const lab_state::LabState& state, const std::string& id) {
  const auto found = state.instances.find(id);
  return found == state.instances.end() ? nullptr : &found->second;
}

bool same_launch(const lab_state::AgentInstance& current, const lab_state::AgentInstance& next) {
  return current.runtime == next.runtime && json::strict_equal(current.profile, next.profile);
}

std::vector<std::string> changed_model_settings(const lab_state::AgentInstance& current,
                                                const lab_state::AgentInstance& next) {
  std::vector<std::string> changed;
  if (current.model != next.model) changed.emplace_back("model");
  if (current.reasoning_effort != next.reasoning_effort) changed.emplace_back("reasoning_effort");
  if (current.service_tier != next.service_tier) changed.emplace_back("service_tier");
  if (current.fast_mode != next.fast_mode) changed.emplace_back("fast_mode");
  if (current.ultracode != next.ultracode) changed.emplace_back("ultracode");
  return changed;
}

StoreResult<std::string> instance_settings_request(const lab_state::AgentInstance& instance,
                                                   const StandingInstructions& instructions) {
  auto object = json::try_to_text(instance);
  if (!object) return store::request_text::unwritable();
  std::string out = "[null," + *object;
  if (instructions) {
    out.pop_back();  // the object's closing brace: the instructions go last
    out += ",\"standing_instructions\":";
    if (*instructions) {
      json::write_string(out, **instructions);
    } else {
      out += "null";
    }
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace

namespace changes {

StoreResult<SavedInstanceSettings> apply_instance_settings(lab_state::LabState& state,
                                                           const InstanceSettingsChange& change) {
  const std::string& id = change.instance.instance_id;
  const lab_state::AgentInstance* current = find_instance(state, id);
  if ((current ? current->version : 0) != change.expected_version) {
    return std::unexpected(ErrorKind::VersionConflict);
  }
  const bool coordinator_session = state.coordinator && state.coordinator->instance_id == id &&
                                   state.coordinator->session_id.has_value();
  const bool relaunch = current == nullptr || !same_launch(*current, change.instance);
  if (coordinator_session && relaunch) return std::unexpected(ErrorKind::CoordinatorLocked);
  if (relaunch && change.executor_busy) return std::unexpected(ErrorKind::WorkerInstanceBusy);
  if (change.expected_version == std::numeric_limits<std::uint64_t>::max()) {
    return std::unexpected(ErrorKind::InvalidInput);
  }
  SavedInstanceSettings saved;
  saved.instance = change.instance;
  saved.instance.version = change.expected_version + 1;
  if (current) saved.changed = changed_model_settings(*current, saved.instance);
  auto& versions = state.instance_versions[id];
  if (current) versions.insert_or_assign(current->version, *current);
  versions.insert_or_assign(saved.instance.version, saved.instance);
  state.instances.insert_or_assign(id, saved.instance);
  if (change.instructions) {
    if (*change.instructions) {
      state.instance_instructions.insert_or_assign(id, **change.instructions);
    } else {
      state.instance_instructions.erase(id);
    }
  }
  return saved;
}

}  // namespace changes

StoreResult<store::CommandOutcome<SavedInstanceSettings>> update_instance_settings(
    CollaborationStore& store, std::string_view command_id, const InstanceSettingsChange& change,
    const support::Clock& clock) {
  const std::string notice_id = std::string(command_id) + "-model-switch";
  std::optional<lab_state::ChatMessage> notice;
  const store::Change<SavedInstanceSettings> apply = [&](lab_state::LabState& state) {
    notice = model_switch_notice(state, change.instance.instance_id, change.instance.model, notice_id);
    return changes::apply_instance_settings(state, change);
  };
  const store::InTransaction announce = [&](CollaborationStore& in_transaction) {
    return write_switch_notice(in_transaction, std::move(notice), clock);
  };
  KV_TRY(std::string request, instance_settings_request(change.instance, change.instructions));
  return store::execute_command<SavedInstanceSettings>(store, command_id, std::nullopt, std::move(request), apply,
                                                       announce);
}

}  // namespace korvelin::collab::commands
