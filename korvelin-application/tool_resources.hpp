#pragma once
// Resources of the user's private resource library (MCP servers and skills)
// as a run is given them: pinned by id and version, then frozen into a set
// bound to one project and conversation. Every record here refuses unknown
// members.
#include "korvelin-application/records.hpp"
#include "korvelin-application/tool_resource_ref.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::application {

enum class ToolResourceOrigin : std::uint8_t { private_user_library };
inline constexpr std::string_view tool_resource_origin_words[] = {"private_user_library"};
inline constexpr json::Words tool_resource_origin_table{"ToolResourceOrigin", tool_resource_origin_words};
constexpr const json::Words& describe(json::of<ToolResourceOrigin>) { return tool_resource_origin_table; }

enum class ResourceRequirement : std::uint8_t {
  launch_process,
  connect_network,
  load_instructions,
  unverified_dependencies_and_actions,
};
inline constexpr std::string_view resource_requirement_words[] = {
    "launch_process", "connect_network", "load_instructions", "unverified_dependencies_and_actions"};
inline constexpr json::Words resource_requirement_table{"ResourceRequirement", resource_requirement_words};
constexpr const json::Words& describe(json::of<ResourceRequirement>) { return resource_requirement_table; }

enum class ResourceDataFlow : std::uint8_t {
  configuration_to_mcp_process,
  configuration_to_mcp_endpoint,
  tool_content_to_native_and_model,
  package_text_to_native_and_model,
};
inline constexpr std::string_view resource_data_flow_words[] = {
    "configuration_to_mcp_process", "configuration_to_mcp_endpoint", "tool_content_to_native_and_model",
    "package_text_to_native_and_model"};
inline constexpr json::Words resource_data_flow_table{"ResourceDataFlow", resource_data_flow_words};
constexpr const json::Words& describe(json::of<ResourceDataFlow>) { return resource_data_flow_table; }

// The conversation that a frozen set belongs to.
struct ToolResourceScope {
  std::string project_id;
  std::string conversation_id;
  bool operator==(const ToolResourceScope&) const = default;
};
const json::Record& describe(json::of<ToolResourceScope>);

// One resource as it was frozen. Lists keep the library's order and may
// repeat a value; nothing is checked against the library on reading.
struct FrozenToolResource {
  ToolResourceRef reference;
  std::string name;
  ToolResourceOrigin source = ToolResourceOrigin::private_user_library;
  std::vector<ResourceRequirement> requirements;
  std::vector<ResourceDataFlow> data_flow;
  bool operator==(const FrozenToolResource&) const = default;
};
const json::Record& describe(json::of<FrozenToolResource>);

struct FrozenToolSet {
  std::string snapshot_id;
  std::string capture_id;
  ToolResourceScope scope;
  std::vector<FrozenToolResource> resources;
  bool operator==(const FrozenToolSet&) const = default;
};
const json::Record& describe(json::of<FrozenToolSet>);

namespace tool_resources {

inline constexpr std::size_t max_pinned = 32;
inline constexpr std::size_t max_resource_id_bytes = 96;

// The form of a pinned list: 1 to 32 entries; each id 1..96 bytes of ASCII
// letters, digits, "_" and "-", unique in the list whatever the kind; each
// version canonical. Any failure is `InvalidInput`.
Result<void> validate_pinned_resources(std::span<const ToolResourceRef> resources);

}  // namespace tool_resources
}  // namespace korvelin::application
