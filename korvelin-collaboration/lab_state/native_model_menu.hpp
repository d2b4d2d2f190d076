#pragma once
// The model menu that an instance's live native session last reported, with
// the runtime and configuration version it holds for: an entry applies only
// while both still match the instance.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/agent_runtime.hpp"

namespace korvelin::collab::lab_state {

struct NativeModelMenuChoice {
  std::string id;
  std::string label;
  bool operator==(const NativeModelMenuChoice&) const = default;
};
const json::Record& describe(json::of<NativeModelMenuChoice>);

enum class NativeModelMenuSource : std::uint8_t { ConfigOptions, SessionModels };
const json::Words& describe(json::of<NativeModelMenuSource>);

struct NativeModelOptions {
  std::optional<std::string> current;  // written as null when none
  std::vector<NativeModelMenuChoice> options;
  NativeModelMenuSource source = NativeModelMenuSource::ConfigOptions;
  bool selectable = false;
  bool operator==(const NativeModelOptions&) const = default;
};
const json::Record& describe(json::of<NativeModelOptions>);

struct ObservedNativeModelMenu {
  vocab::AgentRuntime runtime;
  std::uint64_t instance_version = 0;
  std::string attempt_id;
  NativeModelOptions menu;
  bool operator==(const ObservedNativeModelMenu&) const = default;

  // Whether the menu still holds for an instance of this runtime at this
  // settings version.
  bool applies_to(const vocab::AgentRuntime& instance_runtime, std::uint64_t instance_settings_version) const {
    return runtime == instance_runtime && instance_version == instance_settings_version;
  }
};
const json::Record& describe(json::of<ObservedNativeModelMenu>);

}  // namespace korvelin::collab::lab_state
