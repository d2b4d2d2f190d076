#include "korvelin-application/sqlite/fine_rules.hpp"

namespace korvelin::application::sqlite {

namespace {

// The rules a Create or Revise carries: none when the command is another
// one, an absent member when it carries none.
std::optional<std::optional<domain::FineToolRules>> carried_rules(const domain::Command& command) {
  if (const auto* create = std::get_if<domain::command::Create>(&command)) return create->requirements.fine_rules;
  if (const auto* revise = std::get_if<domain::command::Revise>(&command)) return revise->requirements.fine_rules;
  return std::nullopt;
}

}  // namespace

Result<void> write_task_fine_rules(db::Connection& connection, const domain::task::Task& task,
                                   const domain::Command& command) {
  const auto carried = carried_rules(command);
  if (!carried) return {};
  const std::uint32_t revision = task.current_revision();
  domain::FineToolRules rules{domain::fine_tool_rules::AllAsk{}};
  if (*carried) {
    rules = **carried;
  } else if (revision >= 2) {
    // A revision without rules of its own keeps those of the one before.
    KV_TRY(rules, read_task_fine_rules(connection, task.id, revision - 1));
  }
  KV_TRY_VOID(rules.validate());
  KV_TRY_VOID(mapped(connection.execute("INSERT INTO task_fine_rules(task_id,revision,record) VALUES(?1,?2,?3)",
                                        task.id, revision, json::to_text(rules))));
  return {};
}

Result<domain::FineToolRules> read_task_fine_rules(db::Connection& connection, std::string_view task_id,
                                                   std::uint32_t revision) {
  KV_TRY(auto record, mapped(connection.query_optional<std::string>(
                          "SELECT record FROM task_fine_rules WHERE task_id=?1 AND revision=?2", task_id, revision)));
  if (!record) return domain::FineToolRules{domain::fine_tool_rules::AllAsk{}};
  auto rules = json::from_text<domain::FineToolRules>(*record);
  if (!rules || !rules->validate()) return std::unexpected(ApplicationError::CorruptStore);
  return std::move(*rules);
}

Result<void> insert_fine_rule_grant(WriteTransaction& transaction, std::string_view task_id,
                                    const domain::FineRuleGrant& grant) {
  KV_TRY_VOID(mapped(transaction.connection().execute(
      "INSERT INTO fine_rule_grants(task_id,authorization,record) VALUES(?1,?2,?3)", task_id, grant.authorization_id,
      json::to_text(grant))));
  return {};
}

Result<std::optional<domain::FineRuleGrant>> read_fine_rule_grant(db::Connection& connection,
                                                                  std::string_view task_id,
                                                                  std::string_view authorization_id) {
  KV_TRY(auto record, mapped(connection.query_optional<std::string>(
                          "SELECT record FROM fine_rule_grants WHERE task_id=?1 AND authorization=?2", task_id,
                          authorization_id)));
  if (!record) return std::optional<domain::FineRuleGrant>{};
  auto grant = json::from_text<domain::FineRuleGrant>(*record);
  if (!grant) return std::unexpected(ApplicationError::CorruptStore);
  return std::optional<domain::FineRuleGrant>{std::move(*grant)};
}

}  // namespace korvelin::application::sqlite
