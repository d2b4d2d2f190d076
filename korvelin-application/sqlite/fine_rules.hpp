#pragma once
// Fine tool rules kept beside the task: the rules of every revision that a
// Create or Revise made, and the Fine rule grant of each authorization.
#include <optional>
#include <string_view>

#include "korvelin-application/sqlite/store.hpp"
#include "korvelin-domain/fine_rules.hpp"
#include "korvelin-domain/task.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application::sqlite {

// For Create and Revise only: stores the rules of the task's newest
// revision, those the command carries or else the previous revision's
// (all-ask for revision 1). Rules that fail validation are InvalidInput.
Result<void> write_task_fine_rules(db::Connection& connection, const domain::task::Task& task,
                                   const domain::Command& command);
// All-ask for a revision without a row; stored rules that do not read or no
// longer validate are CorruptStore.
Result<domain::FineToolRules> read_task_fine_rules(db::Connection& connection, std::string_view task_id,
                                                   std::uint32_t revision);
Result<void> insert_fine_rule_grant(WriteTransaction& transaction, std::string_view task_id,
                                    const domain::FineRuleGrant& grant);
Result<std::optional<domain::FineRuleGrant>> read_fine_rule_grant(db::Connection& connection,
                                                                  std::string_view task_id,
                                                                  std::string_view authorization_id);

}  // namespace korvelin::application::sqlite
