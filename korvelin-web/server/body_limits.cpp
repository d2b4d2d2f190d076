#include "korvelin-web/server/body_limits.hpp"

#include <vector>

namespace korvelin::web::service {

namespace {

using server::http::verb;

constexpr std::string_view kProjectsPrefix = "/api/v1/projects/";

std::vector<std::string_view> segments_after(std::string_view path, std::string_view prefix) {
  std::vector<std::string_view> segments;
  std::string_view rest = path.substr(prefix.size());
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

// The browser routes of a project or conversation scope:
// {project}/browser/... or {project}/conversations/{conversation}/browser/...
bool is_browser_scope_path(const std::vector<std::string_view>& s) {
  return (s.size() >= 2 && s[1] == "browser") || (s.size() >= 4 && s[1] == "conversations" && s[3] == "browser");
}

}  // namespace

bool is_exempt_path(std::string_view path) {
  return path == "/api/v1/service/shutdown" || path.starts_with("/api/v1/service/shutdown/") ||
         path == "/api/v1/local-backups" || path.starts_with("/api/v1/local-backups/");
}

std::size_t body_limit_for(verb method, std::string_view path) {
  const bool projects_path = path.starts_with(kProjectsPrefix);
  if (projects_path && path.ends_with("/attachments")) return 26'214'400;
  if (method == verb::post && projects_path && path.ends_with("/skills/curated")) return 3'178'496;
  if (method == verb::post && path == "/api/v1/html-sandbox") return 3'211'264;
  if (projects_path && (path.ends_with("/diagrams/content") || path.ends_with("/diagrams/ops"))) return 4'194'304;
  constexpr std::string_view kResources = "/api/v1/agent-config/resources/";
  if (method == verb::put && path.starts_with(kResources)) {
    const std::string_view segment = path.substr(kResources.size());
    if (!segment.empty() && segment.find('/') == std::string_view::npos && segment != "routing") return 4'194'304;
  }
  if (method == verb::post && path == "/api/v1/agent-config/resources/skills/review") return 4'194'304;

  // Routes whose own limit is larger than the default, so that it can take
  // effect at all: the workbench drafts, a channel's settings, the
  // automations and the browser routes.
  if (projects_path) {
    const auto s = segments_after(path, kProjectsPrefix);
    if (method == verb::put && s.size() == 2 && !s[0].empty() && s[1] == "ui-drafts") return 16'781'312;
    if (is_browser_scope_path(s)) return 262'144;
  }
  constexpr std::string_view kChannels = "/api/v1/agent-config/channels/";
  if (method == verb::put && path.starts_with(kChannels)) {
    const std::string_view segment = path.substr(kChannels.size());
    if (!segment.empty() && segment.find('/') == std::string_view::npos) return 2'097'152;
  }
  if (path == "/api/v1/automations" || path.starts_with("/api/v1/automations/")) return 2'097'152;
  if (path == "/api/v1/browser/environment") return 262'144;
  return kStateChangeBodyLimit;
}

}  // namespace korvelin::web::service
