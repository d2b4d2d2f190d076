#include "korvelin-application/service/record_values.hpp"

#include <string>
#include <vector>

namespace korvelin::application {

namespace {

struct PathParts {
  bool absolute = false;
  std::vector<std::string_view> components;
};

PathParts split_path(std::string_view path) {
  PathParts parts;
  parts.absolute = !path.empty() && path.front() == '/';
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view component = path.substr(start, end - start);
    // A leading "." is the relative path's own start and counts; any later
    // one says nothing.
    const bool later_dot = component == "." && !(parts.components.empty() && !parts.absolute);
    if (!component.empty() && !later_dot) parts.components.push_back(component);
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  const PathParts left = split_path(a);
  const PathParts right = split_path(b);
  return left.absolute == right.absolute && left.components == right.components;
}

bool same_fine_rule_grant(const domain::FineRuleGrant& a, const domain::FineRuleGrant& b) {
  return a.authorization_id == b.authorization_id && a.revision == b.revision && a.instance_id == b.instance_id &&
         same_path(a.workspace, b.workspace) && a.rules == b.rules && a.domains == b.domains;
}

}  // namespace korvelin::application
