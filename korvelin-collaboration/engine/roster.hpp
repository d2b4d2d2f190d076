#pragma once
// Read-only questions about a conversation's team and activity: the roster
// with each member's availability and engagement, the team overview the
// team view shows, whether a turn runs, whether anything can be stopped,
// and whether an instance may coordinate. Nothing here writes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/agent_instance.hpp"
#include "korvelin-collaboration/lab_state/model_authorization.hpp"

namespace korvelin::collab::engine {

inline constexpr std::uint8_t kDefaultParallelLimit = 4;
inline constexpr std::uint8_t kDefaultReturnGather = 3;

struct TeamMember {
  lab_state::AgentInstance instance;
  bool supported_in_mode = false;  // the host can run it in the conversation's mode
  bool engaged = false;            // named in the team, or has queued work or bound sessions
  bool operator==(const TeamMember&) const = default;
};

// One member as the team view lists it.
struct TeamEntry {
  std::string instance_id;
  std::string label;
  std::string runtime;  // "codex", "claude" or the custom runtime id
  std::optional<std::string> model;
  std::optional<std::string> role_description;  // none when blank
  std::optional<lab_state::ModelChoice> model_choice;
  std::optional<json::Value> verifications;  // the cached readiness results, none when nothing is cached
  bool coordinator = false;
  std::uint64_t queued = 0;
  bool operator==(const TeamEntry&) const = default;
};

struct TeamOverview {
  std::vector<TeamEntry> entries;  // in roster order
  std::uint8_t parallel_limit = kDefaultParallelLimit;
  bool team_automatic = false;  // no team named: every instance may be dispatched
  std::uint8_t return_gather = kDefaultReturnGather;
  std::vector<TeamMember> members;
};

// The named team in its order (ids that are no longer instances skipped),
// all engaged; without a named team every instance in id order, engaged
// when it has queued work or session work bound to it (a live session's
// assignment, a parked session, a resume retry, an unconfirmed closure).
// NotFound for a closed engine; the state read's and the queued-work
// count's kinds.
std::expected<std::vector<TeamMember>, Kind> team_members(Engine& engine);

// The roster with each member's entry and the team settings (4 and 3 when
// unset). Kinds as `team_members`.
std::expected<TeamOverview, Kind> team_overview(Engine& engine);

// A live session whose process is not closed runs a turn.
bool has_running_turn(const Engine& engine);

// A live session whose process is not closed, an unconfirmed closure, or an
// outside MCP call in flight. A closed engine or a failed read counts as
// nothing to stop.
bool has_stoppable_work(Engine& engine);

// Unsupported when `instance_id` is an instance that the host says cannot
// serve as coordinator; an unknown id passes (callers check existence).
// NotFound for a closed engine; the state read's kinds.
std::expected<void, Kind> check_coordinator_capable(Engine& engine, std::string_view instance_id);

}  // namespace korvelin::collab::engine
