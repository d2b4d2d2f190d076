#pragma once
// The application's names for the Fine rules that the task's requirements
// carry (the rules themselves live with the task records).
#include "korvelin-domain/fine_rules.hpp"

#include <string_view>

namespace korvelin::application::fine_rules {

// "." alone, or "/"-separated plain parts: the rule for edit roots, test
// command directories and the dispatch scope guard.
inline bool valid_relative_path(std::string_view path) { return domain::is_valid_workspace_path(path); }

// Edits anywhere in the workspace and no test commands: what dispatch puts
// in place of absent rules.
domain::FineToolRules new_dot_path_list();

}  // namespace korvelin::application::fine_rules
