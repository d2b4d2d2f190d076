// Task reads of the application service: argument checks before the store,
// the task found before its records, and the records read back.
#include "korvelin-application/service/task_reads.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

TEST_F(ServiceTest, ReadArgumentsAreCheckedBeforeTheStore) {
  const std::string long_id(513, 'r');
  EXPECT_EQ(error_of(page_task_ids(service(), std::nullopt, 0)), "InvalidInput");
  EXPECT_EQ(error_of(page_task_ids(service(), std::nullopt, 257)), "InvalidInput");
  EXPECT_EQ(error_of(page_task_ids(service(), std::string_view(" "), 10)), "InvalidInput");
  EXPECT_EQ(error_of(page_task_ids(service(), std::nullopt, 256)), "success");
  // No task t9 exists: the argument errors still come first.
  EXPECT_EQ(error_of(page_run_materials(service(), "t9", "r1", 0u, 5, std::nullopt, 5)), "InvalidInput");
  EXPECT_EQ(error_of(page_run_materials(service(), "t9", "r1", std::nullopt, 21, std::nullopt, 5)), "InvalidInput");
  EXPECT_EQ(error_of(page_run_materials(service(), "t9", "r1", std::nullopt, 5, std::string(8193, 'm'), 5)),
            "InvalidInput");
  EXPECT_EQ(error_of(page_task_material_inputs(service(), "t9", std::nullopt, 101)), "InvalidInput");
  EXPECT_EQ(error_of(run_side_effect_checks(service(), "t9", long_id)), "InvalidInput");
  EXPECT_EQ(error_of(run_dispatch_selection(service(), "t9", long_id)), "InvalidInput");
  EXPECT_EQ(error_of(dispatch_selection_grant(service(), "t9", "a 1")), "InvalidInput");
  EXPECT_EQ(error_of(run_has_session_binding(service(), "t9", "")), "InvalidInput");
  EXPECT_EQ(error_of(dispatch_rule_version(service(), DispatchRuleRef{"rule-1", "0"})), "InvalidInput");
  // Then the task.
  EXPECT_EQ(error_of(run_side_effect_checks(service(), "t9", "r1")), "NotFound");
  EXPECT_EQ(error_of(fine_rule_grant(service(), "t9", "a1")), "NotFound");
}

TEST_F(ServiceTest, ReadsFindTheTaskThenItsRecords) {
  dispatched();
  EXPECT_EQ(error_of(task_fine_rules(service(), "t1", 2)), "NotFound");  // a revision never made
  const auto rules = task_fine_rules(service(), "t1", 1);
  ASSERT_TRUE(ok(rules));
  EXPECT_TRUE(std::holds_alternative<domain::fine_tool_rules::AllAsk>(*rules));
  EXPECT_EQ(error_of(run_side_effect_checks(service(), "t1", "r2")), "NotFound");
  const auto checks = run_side_effect_checks(service(), "t1", "r1");
  ASSERT_TRUE(ok(checks));
  EXPECT_TRUE(checks->empty());
  const auto selection = run_dispatch_selection(service(), "t1", "r1");
  ASSERT_TRUE(ok(selection));
  EXPECT_EQ(*selection, std::nullopt);

  const auto authorized = authorization_commands(service(), "t1", "r1", 1, "a1");
  ASSERT_TRUE(ok(authorized));
  ASSERT_TRUE(authorized->has_value());
  EXPECT_EQ((*authorized)->id, "c-auth");
  EXPECT_EQ((*authorized)->result.version, 2u);
  const auto other_revision = authorization_commands(service(), "t1", "r1", 2, "a1");
  ASSERT_TRUE(ok(other_revision));
  EXPECT_EQ(*other_revision, std::nullopt);

  const auto page = page_task_ids(service(), std::nullopt, 1);
  ASSERT_TRUE(ok(page));
  ASSERT_EQ(page->items.size(), 1u);
  EXPECT_EQ(page->items[0].task.id, "t1");
  EXPECT_EQ(page->next_cursor, std::nullopt);
  const auto bound = run_has_session_binding(service(), "t1", "r1");
  ASSERT_TRUE(ok(bound));
  EXPECT_FALSE(*bound);
}

}  // namespace
}  // namespace korvelin::application::testing
