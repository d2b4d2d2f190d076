#pragma once
// What a native session's header capture established about the extra
// request headers that the agent's own configuration sets, and where it is
// incomplete. The live channel takes the capture; the Lab records it with
// the session's attempt. (Kept here, below the channel layer, so that the
// attempt records can hold it.)
#include <cstdint>
#include <string_view>
#include <vector>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::lab_state {

enum class NativeHeaderGap : std::uint8_t {
  unread,
  unsupported_format,
  selection_unknown,  // removed once the session names its model provider
  dynamic_value,
  invalid_header_value,
  limit_exceeded,
  project_layer_unconfirmed,
};
inline constexpr std::string_view native_header_gap_words[] = {
    "unread",         "unsupported_format", "selection_unknown",        "dynamic_value",
    "invalid_header_value", "limit_exceeded", "project_layer_unconfirmed"};
inline constexpr json::Words native_header_gap_table{"NativeHeaderGap", native_header_gap_words};
constexpr const json::Words& describe(json::of<NativeHeaderGap>) { return native_header_gap_table; }

enum class NativeHeaderLayerRead : std::uint8_t { absent, read, unread, not_observed };
inline constexpr std::string_view native_header_layer_read_words[] = {"absent", "read", "unread", "not_observed"};
inline constexpr json::Words native_header_layer_read_table{"NativeHeaderLayerRead", native_header_layer_read_words};
constexpr const json::Words& describe(json::of<NativeHeaderLayerRead>) { return native_header_layer_read_table; }

// One project-level configuration layer that the capture considered.
struct NativeHeaderProjectLayer {
  std::uint32_t distance_from_cwd = 0;  // 0: the working directory itself
  NativeHeaderLayerRead read = NativeHeaderLayerRead::absent;
  std::vector<NativeHeaderGap> gaps;
  bool operator==(const NativeHeaderProjectLayer&) const = default;
};
const json::Record& describe(json::of<NativeHeaderProjectLayer>);

struct NativeHeaderObservation {
  std::vector<NativeHeaderGap> initial_gaps;  // as the capture was first taken
  std::vector<NativeHeaderGap> gaps;          // as last observed
  std::vector<NativeHeaderProjectLayer> project_layers;  // left out when empty
  bool operator==(const NativeHeaderObservation&) const = default;
};
const json::Record& describe(json::of<NativeHeaderObservation>);

}  // namespace korvelin::collab::lab_state
