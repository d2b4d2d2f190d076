// Tasks as numbered steps: appended with their projection, rebuilt only by
// replay, and refused as damage when anything stored no longer holds; the
// Fine rules of each revision kept beside them.
#include "korvelin-application/command_application.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/execution_policy.hpp"
#include "korvelin-application/sqlite/feedback.hpp"
#include "korvelin-application/sqlite/fine_rules.hpp"
#include "korvelin-application/sqlite/pages.hpp"
#include "korvelin-application/sqlite/task_steps.hpp"
#include "korvelin-application/tests/store_task_fixture.hpp"
#include "korvelin-domain/task_projection.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

TEST_F(StoreTaskSteps, ACreatedTaskLoadsWithItsVersionAndProjection) {
  ASSERT_EQ(create("t1").value(), 1u);
  auto loaded = load_task(store(), "t1");
  ASSERT_TRUE(ok(loaded));
  EXPECT_EQ(loaded->version, 1u);
  EXPECT_EQ(loaded->task.id, "t1");
  EXPECT_EQ(c().query_one<std::string>("SELECT projection FROM tasks").value(),
            domain::task::projection_text(loaded->task));
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT format FROM task_steps").value(), 1);
  EXPECT_EQ(load_error("unknown"), "NotFound");
}

TEST_F(StoreTaskSteps, StepsAndVersionsMoveTogetherUnlessAnAppendCarriesNoCommand) {
  create("t1").value();
  EXPECT_EQ(run("t1", 1, Command{cmd::Pause{"lunch"}}).value(), 2u);
  EXPECT_EQ(run("t1", 2, std::nullopt).value(), 3u);  // a version without a step
  EXPECT_EQ(run("t1", 3, Command{cmd::Resume{}}).value(), 4u);
  auto loaded = load_task(store(), "t1");
  ASSERT_TRUE(ok(loaded));
  EXPECT_EQ(loaded->version, 4u);
  EXPECT_EQ(loaded->task.controls.size(), 2u);
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT steps FROM tasks").value(), 3);
}

TEST_F(StoreTaskSteps, StaleOrDuplicateAppendsWriteNothing) {
  create("t1").value();
  run("t1", 1, Command{cmd::Pause{"lunch"}}).value();
  EXPECT_EQ(error_of(run("t1", 1, Command{cmd::Resume{}})), "VersionConflict");
  EXPECT_EQ(error_of(create("t1")), "Storage");
  EXPECT_EQ(error_of(run("t1", 9223372036854775807ULL, std::nullopt)), "InvalidInput");
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM task_steps").value(), 2);
  EXPECT_EQ(load_task(store(), "t1").value().version, 2u);
}

TEST_F(StoreTaskSteps, AnythingStoredThatNoLongerHoldsMakesTheTaskUnreadable) {
  struct Case {
    const char* what;
    const char* damage;
    const char* error;
  };
  const Case cases[] = {
      {"a step of another format", "UPDATE task_steps SET format=2 WHERE seq=2", "UnsupportedSchema"},
      {"a gap in the numbering", "UPDATE task_steps SET seq=3 WHERE seq=2", "CorruptStore"},
      {"one step more counted than stored", "UPDATE tasks SET steps=3,version=3", "CorruptStore"},
      {"one byte of the projection", "UPDATE tasks SET projection=replace(projection,'\"revision\":1','\"revision\":2')",
       "CorruptStore"},
      {"a version below the step count", "UPDATE tasks SET version=1", "CorruptStore"},
      {"a principal of another project",
       "UPDATE task_steps SET principal=replace(principal,'project-1','project-2') WHERE seq=2", "CorruptStore"},
      {"a command that does not read", "UPDATE task_steps SET operation='{\"Pause\":{}}' WHERE seq=2", "CorruptStore"},
      {"a first step that is no Create", "DELETE FROM task_steps WHERE seq=1; UPDATE task_steps SET seq=1; "
                                         "UPDATE tasks SET steps=1", "CorruptStore"},
      {"a step the rules now refuse",
       "UPDATE task_steps SET principal=replace(principal,'\"User\"','\"Dispatcher\"') WHERE seq=2", "CorruptStore"},
      {"a task without steps", "DELETE FROM task_steps", "CorruptStore"},
  };
  create("t1").value();
  run("t1", 1, Command{cmd::Pause{"lunch"}}).value();
  ASSERT_TRUE(ok(load_task(store(), "t1")));
  for (const Case& test : cases) {
    ASSERT_TRUE(c().execute_script("SAVEPOINT s").has_value());
    ASSERT_TRUE(c().execute_script(test.damage).has_value()) << test.what;
    EXPECT_EQ(error_of(replay_task(store(), "t1")), test.error) << test.what;
    ASSERT_TRUE(c().execute_script("ROLLBACK TO s; RELEASE s").has_value());
  }
  // A task that no longer replays cannot be appended to.
  c().execute("UPDATE tasks SET projection='{}'").value();
  EXPECT_EQ(error_of(run("t1", 2, std::nullopt)), "CorruptStore");
}

TEST_F(StoreTaskSteps, EachRevisionKeepsItsFineRules) {
  auto revise = [&](std::uint64_t expected, std::uint32_t revision, std::optional<domain::FineToolRules> rules) {
    return run("t1", expected, Command{cmd::Revise{revision, requirements(std::move(rules)), "more"}});
  };
  auto rules_of = [&](std::uint32_t revision) { return read_task_fine_rules(c(), "t1", revision).value(); };
  create("t1").value();
  EXPECT_EQ(c().query_one<std::string>("SELECT record FROM task_fine_rules WHERE revision=1").value(),
            R"({"mode":"all_ask"})");
  revise(1, 1, approved("src")).value();
  revise(2, 2, std::nullopt).value();  // carries revision 2's rules forward
  revise(3, 3, kAllAsk).value();       // all-ask given is all-ask kept
  run("t1", 4, Command{cmd::Pause{"p"}}).value();
  EXPECT_EQ(rules_of(2), approved("src"));
  EXPECT_EQ(rules_of(3), approved("src"));
  EXPECT_EQ(rules_of(4), kAllAsk);
  EXPECT_EQ(rules_of(9), kAllAsk);  // no row
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT count(*) FROM task_fine_rules").value(), 4);

  EXPECT_EQ(error_of(revise(5, 4, approved("../outside"))), "InvalidInput");
  EXPECT_EQ(load_task(store(), "t1").value().version, 5u);

  c().execute("UPDATE task_fine_rules SET record='{\"mode\":\"task_approved\",\"edit_roots\":[\"../x\"],"
              "\"test_commands\":[]}' WHERE revision=2")
      .value();
  EXPECT_EQ(error_of(read_task_fine_rules(c(), "t1", 2)), "CorruptStore");
  c().execute("UPDATE task_fine_rules SET record='null' WHERE revision=3").value();
  EXPECT_EQ(error_of(read_task_fine_rules(c(), "t1", 3)), "CorruptStore");
}

TEST_F(StoreTaskSteps, AFineRuleGrantIsStoredOncePerAuthorization) {
  create("t1").value();
  const domain::FineRuleGrant grant{"a1", 1, "i1", "/work", approved("src"), std::nullopt};
  auto insert = [&]() -> Result<void> {
    KV_TRY(WriteTransaction transaction, begin_immediate(store()));
    KV_TRY_VOID(insert_fine_rule_grant(transaction, "t1", grant));
    return commit(std::move(transaction));
  };
  EXPECT_EQ(read_fine_rule_grant(c(), "t1", "a1").value(), std::nullopt);
  ASSERT_TRUE(ok(insert()));
  EXPECT_EQ(read_fine_rule_grant(c(), "t1", "a1").value(), grant);
  EXPECT_EQ(error_of(insert()), "Storage");
  c().execute("UPDATE fine_rule_grants SET record='{}'").value();
  EXPECT_EQ(error_of(read_fine_rule_grant(c(), "t1", "a1")), "CorruptStore");
}

std::vector<std::string> ids_of(const std::vector<LoadedTask>& tasks) {
  std::vector<std::string> ids;
  for (const LoadedTask& loaded : tasks) ids.push_back(loaded.task.id);
  return ids;
}

TEST_F(StoreTaskSteps, TasksArePagedByIdAsBytes) {
  for (const char* id : {"a", "b", "c"}) create(id).value();
  auto first = page_task_ids(store(), std::nullopt, 2).value();
  EXPECT_EQ(ids_of(first.items), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(first.next_cursor, "b");
  auto second = page_task_ids(store(), first.next_cursor, 2).value();
  EXPECT_EQ(ids_of(second.items), std::vector<std::string>{"c"});
  EXPECT_EQ(second.next_cursor, std::nullopt);
  EXPECT_EQ(page_task_ids(store(), std::nullopt, 3).value().next_cursor, std::nullopt);
  EXPECT_TRUE(page_task_ids(store(), std::nullopt, 0).value().items.empty());
  EXPECT_EQ(ids_of(page_task_ids(store(), "b0", 5).value().items), std::vector<std::string>{"c"});

  create("x9").value();
  create("x10").value();
  EXPECT_EQ(ids_of(page_task_ids(store(), "c", 5).value().items), (std::vector<std::string>{"x10", "x9"}));

  c().execute("UPDATE tasks SET projection='{}' WHERE id='b'").value();
  EXPECT_EQ(error_of(page_task_ids(store(), std::nullopt, 2)), "CorruptStore");
  EXPECT_TRUE(ok(page_task_ids(store(), "b", 2)));
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  EXPECT_EQ(all_task_ids(*transaction).value(), (std::vector<std::string>{"a", "b", "c", "x10", "x9"}));
}

TEST_F(StoreTaskSteps, TasksAreFoundByTheirDispatchedRuns) {
  create("t1").value();
  create("t2").value();
  run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
  run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  EXPECT_EQ(ids_of(tasks_by_dispatched_runs(store(), {"r1", "r-none"}).value()), std::vector<std::string>{"t1"});
  EXPECT_TRUE(tasks_by_dispatched_runs(store(), {}).value().empty());
  EXPECT_TRUE(tasks_by_dispatched_runs(store(), {"a1"}).value().empty());
}

TEST_F(StoreTaskSteps, ACoordinatorMayServeFeedbackForThoseItReplaced) {
  run("t1", 0, Command{cmd::Create{"A", requirements()}}).value();
  auto serves = [&](const OutboundRecipient& recipient, std::string_view session) {
    auto transaction = begin_immediate(store());
    if (!transaction) return Result<bool>(std::unexpected(transaction.error()));
    return may_serve_recipient(*transaction, "t1", recipient, session);
  };
  const OutboundRecipient a{outbound_recipient::Instance{"A"}};
  const OutboundRecipient b{outbound_recipient::Instance{"B"}};
  const OutboundRecipient c{outbound_recipient::Instance{"C"}};
  EXPECT_FALSE(serves(OutboundRecipient{outbound_recipient::User{}}, "A").value());
  EXPECT_FALSE(serves(b, "A").value());
  run("t1", 1, Command{cmd::Handoff{"h1", "B", "shift change"}}).value();
  EXPECT_TRUE(serves(a, "B").value());
  EXPECT_FALSE(serves(b, "A").value());
  run("t1", 2, Command{cmd::Handoff{"h2", "C", "again"}}).value();
  EXPECT_TRUE(serves(a, "C").value());
  EXPECT_TRUE(serves(b, "C").value());
  EXPECT_FALSE(serves(a, "B").value());
  EXPECT_FALSE(serves(c, "B").value());
  // The recipient's own session is served without reading any task.
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  EXPECT_TRUE(may_serve_recipient(*transaction, "no such task", a, "A").value());
  EXPECT_EQ(error_of(may_serve_recipient(*transaction, "no such task", a, "B")), "NotFound");
}

PlanView plan(std::string id, std::vector<std::pair<std::string, std::string>> steps) {
  PlanView view;
  view.plan_id = std::move(id);
  view.version = "1";
  for (auto& [step_id, title] : steps) {
    StepDefinition step;
    step.step_id = step_id;
    step.title = title;
    view.definition.steps.push_back(std::move(step));
  }
  return view;
}

TEST_F(StoreTaskSteps, PlansAreKeptWholeAndListedById) {
  EXPECT_TRUE(list_plans(c()).value().empty());
  ASSERT_TRUE(ok(upsert_plan(c(), plan("b", {}))));
  ASSERT_TRUE(ok(upsert_plan(c(), plan("a", {{"s1", "first"}}))));
  PlanView changed = plan("b", {{"s9", "later"}});
  changed.version = "2";
  ASSERT_TRUE(ok(upsert_plan(c(), changed)));
  const auto plans = list_plans(c()).value();
  ASSERT_EQ(plans.size(), 2u);
  EXPECT_EQ(plans[0].plan_id, "a");
  EXPECT_EQ(plans[1], changed);
  EXPECT_TRUE(plan_exists(c(), "a").value());
  EXPECT_EQ(error_of(read_plan(c(), "z")), "NotFound");
  c().execute("UPDATE plans SET record='[]' WHERE id='a'").value();
  EXPECT_EQ(error_of(list_plans(c())), "CorruptStore");
}

TEST_F(StoreTaskSteps, TheJournalAnswersARepeatedCommandWithTheOutcomeItsKindWrote) {
  const PlanView view = plan("p1", {});
  const CommandResult grant{7, std::nullopt, {}};
  c().execute("INSERT INTO customization_commands VALUES('plan-1','{\"a\":1}',?1)", json::to_text(view)).value();
  c().execute("INSERT INTO customization_commands VALUES('grant-1','[1]',?1)", json::to_text(grant)).value();
  EXPECT_EQ(find_customization_command(c(), "plan-1", R"({"a":1})").value(), view);
  EXPECT_EQ(find_budget_grant_command(c(), "grant-1", "[1]").value(), grant);
  EXPECT_EQ(find_customization_command(c(), "new", "x").value(), std::nullopt);
  EXPECT_EQ(error_of(find_customization_command(c(), "plan-1", R"({"a": 1})")), "IdempotencyConflict");
  EXPECT_EQ(error_of(find_customization_command(c(), "grant-1", "[1]")), "CorruptStore");
}

TEST_F(StoreTaskSteps, ACustomizationsDependenciesAreReadAsTheirTasksStandNow) {
  create("dep").value();
  create("t1").value();
  create("t2").value();
  ASSERT_TRUE(ok(upsert_plan(c(), plan("p1", {{"s1", "Gather"}, {"s2", "Write"}}))));
  TaskCustomization customization;
  customization.plan_id = "p1";
  customization.step_id = "s2";
  customization.dependencies = {DependencyView{"dep", "s1", "", 0, true, "stale"}};
  ASSERT_TRUE(ok(insert_task_customization(c(), "t1", customization)));
  EXPECT_EQ(error_of(insert_task_customization(c(), "t1", customization)), "Storage");

  auto read = read_task_customization(c(), kProject, "t1");
  ASSERT_TRUE(ok(read));
  ASSERT_TRUE(read->has_value());
  EXPECT_EQ((*read)->dependencies, (std::vector<DependencyView>{{"dep", "s1", "Gather", 1, false, std::nullopt}}));
  EXPECT_EQ(error_of(task_customization_steps(c(), kProject, "t1")), "DependencyUnsatisfied");
  EXPECT_EQ(error_of(check_task_customization(c(), kProject, "t1")), "DependencyUnsatisfied");
  run("dep", 1, Command{cmd::Revise{1, requirements(), "more"}}).value();
  EXPECT_EQ(read_task_customization(c(), kProject, "t1").value()->dependencies[0].current_revision, 2u);

  // A task not made from a plan passes; an empty dependency list too.
  EXPECT_EQ(read_task_customization(c(), kProject, "t2").value(), std::nullopt);
  EXPECT_TRUE(task_customization_steps(c(), kProject, "t2").value().empty());
  TaskCustomization none = customization;
  none.dependencies.clear();
  ASSERT_TRUE(ok(insert_task_customization(c(), "t2", none)));
  EXPECT_TRUE(ok(check_task_customization(c(), kProject, "t2")));

  // A step the plan no longer has, and a dependency task that is gone.
  create("t3").value();
  TaskCustomization missing = customization;
  missing.dependencies = {DependencyView{"dep", "s7", "", 0, false, std::nullopt}};
  ASSERT_TRUE(ok(insert_task_customization(c(), "t3", missing)));
  EXPECT_EQ(error_of(read_task_customization(c(), kProject, "t3")), "CorruptStore");
  create("t4").value();
  TaskCustomization orphan = customization;
  orphan.dependencies = {DependencyView{"gone", "s1", "Kept", 0, false, std::nullopt}};
  ASSERT_TRUE(ok(insert_task_customization(c(), "t4", orphan)));
  EXPECT_EQ(error_of(read_task_customization(c(), kProject, "t4")), "NotFound");
}

TEST_F(StoreTaskSteps, DispatchRuleVersionsAreAddedAndReadByExactReference) {
  auto rule = [](std::string version) {
    return DispatchRule{"rule-1", std::move(version), DispatchRuleDefinition{"r", "i1", {}, false}};
  };
  EXPECT_EQ(max_dispatch_rule_version(c(), "rule-1").value(), 0);
  ASSERT_TRUE(ok(insert_dispatch_rule_version(c(), rule("1"))));
  ASSERT_TRUE(ok(insert_dispatch_rule_version(c(), rule("2"))));
  EXPECT_EQ(max_dispatch_rule_version(c(), "rule-1").value(), 2);
  EXPECT_EQ(latest_dispatch_rules(c()).value(), std::vector<DispatchRule>{rule("2")});
  EXPECT_EQ(read_dispatch_rule_version(c(), DispatchRuleRef{"rule-1", "1"}).value(), rule("1"));
  EXPECT_EQ(error_of(read_dispatch_rule_version(c(), DispatchRuleRef{"rule-1", "3"})), "NotFound");
  EXPECT_EQ(error_of(insert_dispatch_rule_version(c(), rule("2"))), "Storage");
  for (const char* text : {"", "0", "+1", " 1", "1.0", "9223372036854775807", "x"}) {
    EXPECT_EQ(error_of(read_dispatch_rule_version(c(), DispatchRuleRef{"rule-1", text})), "InvalidInput") << text;
  }
  ASSERT_TRUE(ok(insert_dispatch_rule_version(c(), rule("007"))));
  EXPECT_EQ(read_dispatch_rule_version(c(), DispatchRuleRef{"rule-1", "7"}).value().version, "007");
}

TEST_F(StoreTaskSteps, ThePolicyInForceIsTheNewestVersion) {
  create("t1").value();
  auto state = load_task_with_policy(store(), "t1");
  ASSERT_TRUE(ok(state));
  EXPECT_EQ(state->policy, std::nullopt);
  EXPECT_EQ(state->retries_remaining, 0u);
  TaskExecutionPolicy first{"1", std::nullopt, 2, 5, std::nullopt};
  TaskExecutionPolicy second{"2", DispatchRuleRef{"rule-1", "1"}, 1, std::nullopt, std::nullopt};
  ASSERT_TRUE(ok(insert_task_execution_policy(c(), "t1", first)));
  ASSERT_TRUE(ok(insert_task_execution_policy(c(), "t1", second)));
  EXPECT_EQ(error_of(insert_task_execution_policy(c(), "t1", first)), "Storage");
  EXPECT_EQ(latest_task_execution_policy(c(), "t1").value(), second);
  EXPECT_EQ(initial_task_execution_policy(c(), "t1").value(), first);
  state = load_task_with_policy(store(), "t1");
  ASSERT_TRUE(ok(state));
  EXPECT_EQ(state->policy, second);
  EXPECT_EQ(state->retries_used, 0u);
  EXPECT_EQ(state->retries_remaining, 1u);
  EXPECT_EQ(error_of(load_task_with_policy(store(), "t9")), "NotFound");
}

class StoreRunExecution : public StoreTaskSteps {
 protected:
  void SetUp() override {
    StoreTaskSteps::SetUp();
    create("t1").value();
    run("t1", 1, Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}).value();
    run("t1", 2, Command{cmd::Dispatch{"r1", "a1", std::nullopt}}).value();
  }
  Result<void> admit(std::string turn, std::string run_id = "r1", std::string conversation = "conv-1") {
    return admit_run_turn(c(), kProject, "t1", run_id, turn, conversation);
  }
  std::uint32_t admitted() { return read_run_execution(c(), kProject, "t1", "r1").value().admitted_turns; }
};

TEST_F(StoreRunExecution, ARunWithoutLimitAdmitsEveryTurnAndRepeatsChangeNothing) {
  for (const char* turn : {"u1", "u2", "u3", "u4"}) ASSERT_TRUE(ok(admit(turn))) << turn;
  ASSERT_TRUE(ok(admit("u1")));
  EXPECT_EQ(error_of(admit("u1", "r2")), "IdempotencyConflict");
  EXPECT_EQ(error_of(admit("u1", "r1", "conv-2")), "IdempotencyConflict");
  EXPECT_EQ(error_of(admit("u9", "r-none")), "NotFound");
  const RunExecution execution = read_run_execution(c(), kProject, "t1", "r1").value();
  EXPECT_EQ(execution.turn_limit, std::nullopt);
  EXPECT_FALSE(execution.budget_exhausted);
  EXPECT_FALSE(execution.dependencies_changed);
  EXPECT_EQ(execution.admitted_turns, 4u);
}

TEST_F(StoreRunExecution, TheTurnLimitComesFromTheLastBudgetGrantThenTheSnapshot) {
  ExecutionSnapshot snapshot;
  snapshot.per_run_max_turns = 3;
  ASSERT_TRUE(ok(insert_run_execution(c(), "t1", "r1", snapshot)));
  EXPECT_EQ(error_of(insert_run_execution(c(), "t1", "r1", snapshot)), "Storage");
  for (const char* turn : {"u1", "u2", "u3"}) ASSERT_TRUE(ok(admit(turn)));
  EXPECT_EQ(error_of(admit("u4")), "BudgetExhausted");
  ASSERT_TRUE(ok(insert_run_budget_grant(c(), "t1", "r1", RunBudgetGrant{"g1", 3, 5, "more"})));
  ASSERT_TRUE(ok(admit("u4")));
  ASSERT_TRUE(ok(admit("u5")));
  EXPECT_EQ(error_of(admit("u6")), "BudgetExhausted");
  ASSERT_TRUE(ok(insert_run_budget_grant(c(), "t1", "r1", RunBudgetGrant{"g2", 5, 8, "again"})));
  EXPECT_EQ(error_of(insert_run_budget_grant(c(), "t1", "r1", RunBudgetGrant{"g2", 8, 9, "same id"})), "Storage");
  const RunExecution execution = read_run_execution(c(), kProject, "t1", "r1").value();
  EXPECT_EQ(execution.turn_limit, 8u);
  EXPECT_EQ(execution.budget_grants.size(), 2u);
  EXPECT_FALSE(execution.budget_exhausted);
}

TEST_F(StoreRunExecution, PendingAdmissionsAreConfirmedOrDiscardedAgainstTheirConversation) {
  ASSERT_TRUE(ok(admit("u1")));
  ASSERT_TRUE(ok(admit("u2")));
  EXPECT_EQ(pending_turn_admissions(c()).value(),
            (std::vector<PendingTurnAdmission>{{"t1", "r1", "u1", "conv-1"}, {"t1", "r1", "u2", "conv-1"}}));
  ASSERT_TRUE(ok(confirm_turn_admission(c(), {"t1", "r1", "u1", "conv-1"}, false)));
  ASSERT_TRUE(ok(confirm_turn_admission(c(), {"t1", "r1", "u2", "conv-1"}, true)));
  EXPECT_EQ(admitted(), 1u);
  // A confirmed admission stays even when discarded later; unknown turns pass.
  ASSERT_TRUE(ok(confirm_turn_admission(c(), {"t1", "r1", "u1", "conv-1"}, true)));
  ASSERT_TRUE(ok(confirm_turn_admission(c(), {"t1", "r1", "u9", "conv-1"}, false)));
  EXPECT_EQ(admitted(), 1u);
  EXPECT_TRUE(pending_turn_admissions(c()).value().empty());
  EXPECT_EQ(error_of(confirm_turn_admission(c(), {"t1", "r1", "u1", "conv-2"}, false)), "IdempotencyConflict");
}

TEST_F(StoreRunExecution, ARunIsBoundToTheSelectionGrantOfItsAuthorization) {
  EXPECT_EQ(read_run_dispatch_selection(c(), "t1", "r1").value(), std::nullopt);
  EXPECT_EQ(error_of(insert_run_dispatch_selection(c(), "t1", "r1", "a1")), "Storage");
  DispatchSelectionGrant grant;
  grant.authorization_id = "a1";
  grant.revision = 1;
  grant.approval.selection.per_run_max_turns = 2;
  grant.actor = user();
  ASSERT_TRUE(ok(insert_dispatch_selection_grant(c(), "t1", grant)));
  EXPECT_FALSE(authorization_has_run_selection(c(), "t1", "a1").value());
  ASSERT_TRUE(ok(insert_run_dispatch_selection(c(), "t1", "r1", "a1")));
  EXPECT_TRUE(authorization_has_run_selection(c(), "t1", "a1").value());
  EXPECT_EQ(read_run_dispatch_selection(c(), "t1", "r1").value(), grant);
  EXPECT_EQ(read_dispatch_selection_grant(c(), "t1", "a1").value(), grant);
  // The selection's limit holds while no budget grant raised it.
  ASSERT_TRUE(ok(admit("u1")));
  ASSERT_TRUE(ok(admit("u2")));
  EXPECT_EQ(error_of(admit("u3")), "BudgetExhausted");
}

TEST_F(StoreRunExecution, SideEffectChecksAreKeptInOrderUnderUniqueIds) {
  auto check = [&](std::string id, std::string run_id, SideEffectConclusion conclusion) {
    RunSideEffectCheck made;
    made.check_id = std::move(id);
    made.task_id = "t1";
    made.run_id = std::move(run_id);
    made.observed_state.dispatched_revision = 1;
    made.conclusion = conclusion;
    made.evidence = {"looked"};
    made.checker = user();
    return made;
  };
  EXPECT_EQ(latest_run_side_effect_check(c(), "t1", "r1").value(), std::nullopt);
  const RunSideEffectCheck first = check("k1", "r1", SideEffectConclusion::needs_reconciliation);
  const RunSideEffectCheck second = check("k2", "r1", SideEffectConclusion::safe_to_retry);
  ASSERT_TRUE(ok(insert_run_side_effect_check(c(), first)));
  ASSERT_TRUE(ok(insert_run_side_effect_check(c(), second)));
  ASSERT_TRUE(ok(insert_run_side_effect_check(c(), check("k3", "r2", SideEffectConclusion::safe_to_retry))));
  EXPECT_EQ(error_of(insert_run_side_effect_check(c(), check("k1", "r9", SideEffectConclusion::safe_to_retry))),
            "IdempotencyConflict");
  EXPECT_EQ(latest_run_side_effect_check(c(), "t1", "r1").value(), second);
  EXPECT_EQ(list_run_side_effect_checks(c(), "t1", "r1").value(), (std::vector<RunSideEffectCheck>{first, second}));
  c().execute("UPDATE run_side_effect_checks SET record='{}' WHERE id='k1'").value();
  EXPECT_EQ(error_of(list_run_side_effect_checks(c(), "t1", "r1")), "CorruptStore");
  EXPECT_TRUE(ok(latest_run_side_effect_check(c(), "t1", "r1")));
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
