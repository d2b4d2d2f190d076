#pragma once
// A pinned version of one resource-library resource (an MCP server or a
// skill). The reference only names it: whether the library holds such a
// resource is decided when resources are frozen.
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace korvelin::application {

enum class ToolResourceKind : std::uint8_t { mcp, skill };
inline constexpr std::string_view tool_resource_kind_words[] = {"mcp", "skill"};
inline constexpr json::Words tool_resource_kind_table{"ToolResourceKind", tool_resource_kind_words};
constexpr const json::Words& describe(json::of<ToolResourceKind>) { return tool_resource_kind_table; }

// Texts are kept as read: no length, blank or identifier check here.
struct ToolResourceRef {
  std::string resource_id;
  std::string version;  // decimal text, never a JSON number
  ToolResourceKind kind = ToolResourceKind::mcp;
  bool operator==(const ToolResourceRef&) const = default;
};
const json::Record& describe(json::of<ToolResourceRef>);

}  // namespace korvelin::application
