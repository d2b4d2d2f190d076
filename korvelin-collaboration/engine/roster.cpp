#include "korvelin-collaboration/engine/roster.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/utf8.hpp"

namespace korvelin::collab::engine {

namespace {

using QueuedCounts = std::map<std::string, std::uint64_t>;

std::uint64_t queued_for(const QueuedCounts& counts, const std::string& instance_id) {
  const auto found = counts.find(instance_id);
  return found == counts.end() ? 0 : found->second;
}

// Instances that sessions of the engine or the state still hold work for.
std::set<std::string> instances_with_session_work(const Engine& engine, const lab_state::LabState& state) {
  std::set<std::string> bound;
  for (const auto& [key, session] : engine.live_sessions) {
    if (!session.process_closed && session.assignment) bound.insert(session.recipient());
  }
  for (const auto& [key, parked] : state.parked_sessions) bound.insert(parked.worker.instance_id);
  for (const auto& [key, retry] : state.session_resume_retries) bound.insert(retry.instance_id);
  for (const auto& [key, closure] : engine.unconfirmed_closures) bound.insert(closure.instance_id);
  return bound;
}

std::vector<const lab_state::AgentInstance*> listed_instances(const lab_state::LabState& state) {
  std::vector<const lab_state::AgentInstance*> listed;
  if (state.executor_ids.empty()) {
    for (const auto& [id, instance] : state.instances) listed.push_back(&instance);
    return listed;
  }
  for (const std::string& id : state.executor_ids) {
    if (const auto found = state.instances.find(id); found != state.instances.end()) listed.push_back(&found->second);
  }
  return listed;
}

std::vector<TeamMember> roster(Engine& engine, const lab_state::LabState& state, const QueuedCounts& counts) {
  const std::set<std::string> bound = instances_with_session_work(engine, state);
  std::vector<TeamMember> members;
  for (const lab_state::AgentInstance* instance : listed_instances(state)) {
    TeamMember member;
    member.instance = *instance;
    member.engaged = !state.executor_ids.empty() || queued_for(counts, instance->instance_id) != 0 ||
                     bound.contains(instance->instance_id);
    member.supported_in_mode = engine.native_host->supports_control_mode(*instance, state.mode);
    members.push_back(std::move(member));
  }
  return members;
}

TeamEntry team_entry(Engine& engine, const lab_state::LabState& state, const QueuedCounts& counts,
                     const lab_state::AgentInstance& instance) {
  TeamEntry entry;
  entry.instance_id = instance.instance_id;
  entry.label = instance.label;
  entry.runtime = std::string(instance.runtime.fmt());
  entry.model = instance.model;
  if (instance.role_description && !support::utf8::is_blank(*instance.role_description)) {
    entry.role_description = instance.role_description;
  }
  if (const auto choice = state.model_choices.find(instance.instance_id); choice != state.model_choices.end()) {
    entry.model_choice = choice->second;
  }
  entry.verifications = engine.services->cached_verifications(engine, instance);
  entry.coordinator = state.coordinator && state.coordinator->instance_id == instance.instance_id;
  entry.queued = queued_for(counts, instance.instance_id);
  return entry;
}

}  // namespace

std::expected<std::vector<TeamMember>, Kind> team_members(Engine& engine) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  KV_TRY(const QueuedCounts counts, engine.services->queued_runs_by_id(engine));
  return roster(engine, *state, counts);
}

std::expected<TeamOverview, Kind> team_overview(Engine& engine) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  KV_TRY(const QueuedCounts counts, engine.services->queued_runs_by_id(engine));
  TeamOverview overview;
  overview.members = roster(engine, *state, counts);
  for (const TeamMember& member : overview.members) {
    overview.entries.push_back(team_entry(engine, *state, counts, member.instance));
  }
  KV_TRY(const std::shared_ptr<const lab_state::LabState> settings, read_state(engine));
  overview.parallel_limit = settings->parallel_limit.value_or(kDefaultParallelLimit);
  overview.return_gather = settings->return_gather.value_or(kDefaultReturnGather);
  overview.team_automatic = settings->executor_ids.empty();
  return overview;
}

bool has_running_turn(const Engine& engine) {
  return std::ranges::any_of(engine.live_sessions, [](const auto& entry) {
    return !entry.second.process_closed && entry.second.active_turn.has_value();
  });
}

bool has_stoppable_work(Engine& engine) {
  const bool live = std::ranges::any_of(engine.live_sessions,
                                        [](const auto& entry) { return !entry.second.process_closed; });
  if (live || !engine.unconfirmed_closures.empty()) return true;
  const auto state = read_state(engine);
  if (!state) return false;
  return std::ranges::any_of((*state)->approvals,
                             [](const auto& entry) { return library::mcp_call_open(entry.second); });
}

std::expected<void, Kind> check_coordinator_capable(Engine& engine, std::string_view instance_id) {
  KV_TRY(const std::shared_ptr<const lab_state::LabState> state, read_state(engine));
  const auto instance = state->instances.find(std::string(instance_id));
  if (instance != state->instances.end() && !engine.native_host->supports_lab_tools(instance->second)) {
    return std::unexpected(Kind::Unsupported);
  }
  return {};
}

}  // namespace korvelin::collab::engine
