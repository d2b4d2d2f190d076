#pragma once
// One configured member of a conversation's agent team, as the conversation
// state keeps it (current settings under `instances`, earlier versions under
// `instance_versions`) and as the instance-settings command carries it.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/agent_runtime.hpp"

namespace korvelin::collab::lab_state {

// The closed form with only the two built-in runtimes, for records of the
// agents' native profiles.
enum class NativeRuntime : std::uint8_t { Codex, Claude };
const json::Words& describe(json::of<NativeRuntime>);

struct AgentInstance {
  std::string instance_id;
  std::uint64_t version = 0;
  std::string label;
  vocab::AgentRuntime runtime;
  std::optional<std::string> model;  // written as null when none
  std::optional<std::string> role_description;
  std::optional<std::string> reasoning_effort;
  std::optional<std::string> service_tier;
  std::optional<bool> fast_mode;  // none is left out; false is written
  std::optional<bool> ultracode;
  bool reasoning_native_reset = false;
  // The profile choice, uninterpreted (the agent host reads it); null when
  // none. Its objects come back with members in byte order of their names.
  json::Value profile;
  friend bool operator==(const AgentInstance& a, const AgentInstance& b);
};
const json::Record& describe(json::of<AgentInstance>);

}  // namespace korvelin::collab::lab_state
