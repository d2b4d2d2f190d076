#pragma once
// One project the registry knows: its id, display name, workspace and
// private state directory. Stored as the `record` of its `project_catalog`
// row and handed out in relocation previews and registration answers.
#include <string>

#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::registry {

struct ProjectRegistration {
  std::string project_id;
  std::string name;
  std::string workspace;      // a path, held as its bytes
  std::string private_state;  // a path, held as its bytes
  bool operator==(const ProjectRegistration&) const = default;
};
// Paths that are not UTF-8 cannot be written: write with json::try_to_text,
// which then fails with "path contains invalid UTF-8 characters".
const json::Record& describe(json::of<ProjectRegistration>);

}  // namespace korvelin::collab::registry
