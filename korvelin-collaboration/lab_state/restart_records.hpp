#pragma once
// Restarts of agent instances after a configuration change: the marker of
// changes that running sessions have not taken up (one per instance), and
// the user's restart choice followed until it ends.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

// One session still running under the old configuration.
struct RestartTarget {
  std::string session_id;
  std::string attempt_id;
  MessageRole role = MessageRole::user;
  bool operator==(const RestartTarget&) const = default;
};
const json::Record& describe(json::of<RestartTarget>);

struct RestartMarker {
  std::string instance_id;
  std::uint64_t revision = 0;  // a restart choice must name this as its target revision
  std::set<std::string> categories;
  bool instance_change = false;
  bool native_config = false;
  std::optional<std::uint64_t> applied_version;
  std::vector<RestartTarget> targets;
  bool operator==(const RestartMarker&) const = default;
};
const json::Record& describe(json::of<RestartMarker>);

enum class RestartWhen : std::uint8_t { Now, AfterTurn, Later };
const json::Words& describe(json::of<RestartWhen>);

enum class RestartState : std::uint8_t {
  Scheduled,
  Restarting,
  Resumed,
  Deferred,
  Blocked,
  Failed,
  ReconciliationRequired,
};
const json::Words& describe(json::of<RestartState>);

struct RestartRequest {
  std::string command_id;
  std::string instance_id;
  RestartWhen when = RestartWhen::Now;
  std::uint64_t target_revision = 0;
  std::uint64_t instance_version = 0;
  RestartState state = RestartState::Scheduled;
  std::optional<std::string> reason;
  std::optional<std::string> session_id;
  std::optional<std::string> old_attempt_id;
  std::optional<std::string> new_attempt_id;  // none until the new process has started
  bool fresh_process = false;
  std::optional<std::string> native_session_id;
  bool operator==(const RestartRequest&) const = default;
};
const json::Record& describe(json::of<RestartRequest>);

}  // namespace korvelin::collab::lab_state
