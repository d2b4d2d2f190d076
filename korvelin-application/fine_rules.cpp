#include "korvelin-application/fine_rules.hpp"

namespace korvelin::application::fine_rules {

domain::FineToolRules new_dot_path_list() { return domain::fine_tool_rules::TaskApproved{{"."}, {}}; }

}  // namespace korvelin::application::fine_rules
