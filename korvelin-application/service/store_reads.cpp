#include "korvelin-application/service/store_reads.hpp"

#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/outbox.hpp"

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

records::SideEffectReads side_effect_reads(sqlite::db::Connection& connection) {
  records::SideEffectReads reads;
  reads.latest_check = [&connection](std::string_view task_id, std::string_view run_id) {
    return sqlite::latest_run_side_effect_check(connection, task_id, run_id);
  };
  reads.unconfirmed_inputs = [&connection](std::string_view task_id,
                                           std::string_view run_id) -> Result<std::vector<RunSideEffectInput>> {
    KV_TRY(const auto messages, sqlite::delivered_run_messages(connection, task_id, run_id));
    std::vector<RunSideEffectInput> inputs;
    inputs.reserve(messages.size());
    for (const sqlite::DeliveredRunMessage& message : messages) {
      inputs.push_back(RunSideEffectInput{static_cast<std::uint64_t>(message.id),
                                          static_cast<std::uint64_t>(message.attempt), message.state});
    }
    return inputs;
  };
  reads.check_run_settled = [&connection](std::string_view task_id, std::string_view run_id) {
    return sqlite::check_run_settled(connection, task_id, run_id);
  };
  return reads;
}

}  // namespace korvelin::application
