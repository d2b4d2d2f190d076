#pragma once
// Which tools of one outside MCP server an agent sees in full: a short list
// passes through whole; a longer one is cut to the pinned tools plus the
// best keyword matches for a query (ASCII words, and CJK characters and
// character pairs). Pure computation on the caller's values.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::domain::mcp_router {

struct RouterTool {
  std::string title;
  std::string name;
  std::string description;
  std::vector<std::string> keywords;
  bool pinned = false;
  // The total order of every sort: title, name, description, keywords,
  // pinned (bytes; a prefix comes first; false before true).
  auto operator<=>(const RouterTool&) const = default;
  bool operator==(const RouterTool&) const = default;
};

struct RouteResult {
  std::vector<RouterTool> active;
  std::uint64_t total = 0;
  std::uint64_t deferred = 0;
  bool routed = false;
  bool operator==(const RouteResult&) const = default;
};

using TokenSet = std::set<std::string>;

TokenSet tokenize(std::string_view text);
// 0: no match. Saturates at the largest 64-bit value.
std::uint64_t score(const TokenSet& query, const RouterTool& tool);
RouteResult route(const std::vector<RouterTool>& candidates, std::string_view query, std::uint64_t active_limit,
                  std::uint64_t pass_through_threshold);

}  // namespace korvelin::domain::mcp_router
