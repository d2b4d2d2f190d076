#include "korvelin-application/service/store_reads.hpp"

#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"

namespace korvelin::application {

records::DispatchSelectionReads dispatch_selection_reads(sqlite::db::Connection& connection, std::string project_id) {
  records::DispatchSelectionReads reads;
  reads.customization = [&connection, project_id](std::string_view task_id) {
    return sqlite::read_task_customization(connection, project_id, task_id);
  };
  reads.rule_version = [&connection](std::string_view rule_id,
                                     std::uint64_t version) -> Result<std::optional<DispatchRule>> {
    auto rule = sqlite::read_dispatch_rule_version(connection, DispatchRuleRef{std::string(rule_id),
                                                                               std::to_string(version)});
    if (!rule) {
      if (rule.error() == ApplicationError::Kind::NotFound) return std::optional<DispatchRule>{};
      return std::unexpected(rule.error());
    }
    return std::optional<DispatchRule>{std::move(*rule)};
  };
  return reads;
}

}  // namespace korvelin::application
