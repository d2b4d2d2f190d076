// The comparisons that replay and role decisions depend on.
#include <gtest/gtest.h>

#include "korvelin-application/plan.hpp"
#include "korvelin-application/service/record_values.hpp"
#include "korvelin-domain/task_records.hpp"

namespace korvelin::application {
namespace {

TEST(RecordValues, PathsCompareByComponent) {
  struct Row {
    const char* a;
    const char* b;
    bool same;
  };
  const Row rows[] = {
      {"/ws/lab", "/ws/lab/", true},
      {"/ws/lab", "/ws//lab", true},
      {"/ws/./lab", "/ws/lab", true},
      {"/Ws/lab", "/ws/lab", false},
      {"/ws/../lab", "/lab", false},
      {"/ws/a\\b", "/ws/a/b", false},
      {"ws/lab", "/ws/lab", false},
      {"./ws", "ws", false},
  };
  for (const Row& row : rows) EXPECT_EQ(same_path(row.a, row.b), row.same) << row.a << " vs " << row.b;
}

TEST(RecordValues, FineRuleGrantsCompareTheirWorkspaceAsAPath) {
  const domain::FineRuleGrant grant{"a1", 1, "w1", "/ws/lab", domain::fine_tool_rules::AllAsk{}, std::nullopt};
  domain::FineRuleGrant other = grant;
  other.workspace = "/ws/lab/";
  EXPECT_TRUE(same_fine_rule_grant(grant, other));
  other.domains = domain::GranularApprovalDomains{};
  EXPECT_FALSE(same_fine_rule_grant(grant, other));  // absent domains equal only absent ones
  other = grant;
  other.rules = domain::fine_tool_rules::TaskApproved{};
  EXPECT_FALSE(same_fine_rule_grant(grant, other));
}

TEST(RecordValues, AbsentOptionalPartsEqualOnlyAbsentOnes) {
  PlanView plan;
  plan.plan_id = "plan-1";
  plan.version = "1";
  PlanView created = plan;
  created.created_by = "local-user";
  EXPECT_NE(plan, created);

  const domain::Requirements without{"Goal", "Scope", {"a report"}, {"it is correct"}, std::nullopt};
  domain::Requirements empty_rules = without;
  empty_rules.fine_rules = domain::fine_tool_rules::TaskApproved{};
  domain::Requirements all_ask = without;
  all_ask.fine_rules = domain::fine_tool_rules::AllAsk{};
  EXPECT_NE(without, empty_rules);
  EXPECT_NE(without, all_ask);
  EXPECT_NE(all_ask, empty_rules);
}

}  // namespace
}  // namespace korvelin::application
