#pragma once
// How an attempt's agent process was launched: the source of its settings,
// how the launch relates to a Lab channel, the channel in use and what the
// Lab asked the agent for. The `launch` of an attempt observation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class LaunchAttribution : std::uint8_t {
  lab_channel,
  no_lab_channel,
  drifted,
  channel_changed,
  private_profile,
  unavailable,
  unknown,  // what a launch description starts as
};
inline constexpr std::string_view launch_attribution_words[] = {
    "lab_channel", "no_lab_channel", "drifted", "channel_changed", "private_profile", "unavailable", "unknown"};
inline constexpr json::Words launch_attribution_table{"LaunchAttribution", launch_attribution_words};
constexpr const json::Words& describe(json::of<LaunchAttribution>) { return launch_attribution_table; }

struct LaunchObservation {
  std::string source_kind{"unknown"};  // any text: "copy_local", "direct_local", "catalog", ...
  LaunchAttribution attribution = LaunchAttribution::unknown;
  std::optional<std::string> channel_id;
  std::optional<std::uint64_t> channel_version;
  std::optional<std::string> channel_label;
  std::optional<std::string> provider_label;
  std::optional<std::string> protocol;
  std::optional<std::string> base_host;
  std::optional<std::string> channel_model;
  std::optional<std::string> requested_model;
  std::optional<std::string> requested_effort;
  std::optional<std::string> requested_provider;
  std::optional<std::string> registered_resume_provider;  // left out when none
  std::optional<bool> extra_headers_configured;           // left out when none; false is written
  bool operator==(const LaunchObservation&) const = default;
};
const json::Record& describe(json::of<LaunchObservation>);

}  // namespace korvelin::collab::lab_state
