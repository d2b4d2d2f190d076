// Plan commands through the application service on a real lab.sqlite:
// drafts created and updated, materialized into tasks with their
// customizations and policies, role rules, and the journal's replays.
#include "korvelin-application/service/execution_policy_commands.hpp"
#include "korvelin-application/service/plan_commands.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/tests/service_fixture.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::application::testing {
namespace {

namespace jt = korvelin::json::testing;
namespace pc = plan_command;
namespace ms = model_selection;
namespace ts = tool_selection;
using customization::execute_plan_command;

const ExecutionIntent kInherit{ms::Inherit{}, ts::Inherit{}, std::nullopt};

StepDefinition step(std::string id, std::vector<std::string> depends_on = {}, std::string role = "dev") {
  return StepDefinition{id, "Step " + id, std::move(role), requirements(), std::move(depends_on),
                        ReviewPolicy::coordinator_or_user, kInherit};
}

// Roles dev and review; steps a, b (after a), c (after a and b, by review).
PlanDefinition definition(std::string name = "Plan") {
  return PlanDefinition{std::move(name),
                        "",
                        {{"dev", "Developer", ""}, {"review", "Reviewer", ""}},
                        {step("a"), step("b", {"a"}), step("c", {"a", "b"}, "review")}};
}

const std::map<std::string, std::string> kBindings{{"dev", "w1"}, {"review", "w2"}};

std::vector<PlanTask> tasks(std::string prefix = "t-") {
  return {{"a", prefix + "a"}, {"b", prefix + "b"}, {"c", prefix + "c"}};
}

TEST(PlanCommandForm, WritesEveryMemberAndReadsTheShortForms) {
  const std::string definition_text = json::to_text(definition());
  jt::expect_reads<PlanCommand>({
      {R"({"Create":{"definition":)" + definition_text + R"(,"role_bindings":{}}})",
       PlanCommand{pc::Create{std::nullopt, definition(), {}}}},
      {R"({"Materialize":{"tasks":[]}})", PlanCommand{pc::Materialize{std::nullopt, {}}}},
      {R"({"Update":{"definition":)" + definition_text + R"(,"role_bindings":{"dev":"x","dev":"w1"},"note":1}})",
       PlanCommand{pc::Update{definition(), {{"dev", "w1"}}}}},
  });
  jt::expect_round_trip(PlanCommand{pc::Materialize{std::nullopt, {{"a", "t1"}}}},
                        R"({"Materialize":{"coordinator":null,"tasks":[{"step_id":"a","task_id":"t1"}]}})");
  jt::expect_round_trip(
      PlanCommand{pc::MaterializeWithRules{"coord-1", {}, {{"b", {"r", "2"}}, {"a", {"r", "1"}}}}},
      R"({"MaterializeWithRules":{"coordinator":"coord-1","tasks":[],"rule_refs":{"a":{"rule_id":"r","version":"1"},)"
      R"("b":{"rule_id":"r","version":"2"}}}})");
  for (const std::string_view refused :
       {R"({"MaterializeWithRules":{"coordinator":"c","tasks":[]}})", R"({"Delete":{}})",
        R"({"Materialize":{"tasks":[]},"Update":{}})", R"({})", R"("Materialize")"}) {
    EXPECT_FALSE(json::from_text<PlanCommand>(refused).has_value()) << refused;
  }
}

class PlanCommands : public ServiceTest {
 protected:
  Result<PlanView> plan(std::string id, std::uint64_t expected, PlanCommand command, std::string_view key = kUser,
                        std::string plan_id = "plan-1") {
    return execute_plan_command(service(), key, id, plan_id, expected, std::move(command));
  }
  void created(std::string_view key = kUser) {
    ASSERT_TRUE(ok(plan("p-create", 0, pc::Create{std::nullopt, definition(), kBindings}, key)));
  }
  std::string plan_rows() {
    return contents() + "plans=" + std::to_string(count("plans")) +
           ";customizations=" + std::to_string(count("task_customizations")) +
           ";journal=" + std::to_string(count("customization_commands"));
  }
  void dispatch_rule(std::string rule_id) {
    ASSERT_TRUE(ok(change_dispatch_rule(service(), kUser, "rule-" + rule_id, rule_id, 0,
                                        DispatchRuleDefinition{"Rule", "w1", {}, false})));
  }
};

std::string text_of(Kind kind) { return vocab::application_error_text(ApplicationError(kind)); }

TEST_F(PlanCommands, CreateStartsADraftAtVersionOneOnlyForANewPlanAtVersionZero) {
  const auto by_coordinator = plan("p-1", 0, pc::Create{std::nullopt, definition(), kBindings}, kCoordinator);
  ASSERT_TRUE(ok(by_coordinator));
  EXPECT_EQ(*by_coordinator, (PlanView{"plan-1", "1", PlanState::draft, std::nullopt, definition(), kBindings, {},
                                       "coord-1"}));
  EXPECT_EQ(sqlite::read_plan(c(), "plan-1").value(), *by_coordinator);

  EXPECT_EQ(error_of(plan("p-2", 0, pc::Create{std::nullopt, definition(), kBindings})), text_of(Kind::VersionConflict));
  EXPECT_EQ(error_of(plan("p-3", 1, pc::Create{std::nullopt, definition(), kBindings}, kUser, "plan-2")),
            text_of(Kind::VersionConflict));
  const auto by_user = plan("p-4", 0, pc::Create{TemplateRef{"tpl", "3"}, definition(), {}}, kUser, "plan-2");
  ASSERT_TRUE(ok(by_user));
  EXPECT_EQ(by_user->created_by, std::nullopt);
  EXPECT_EQ(by_user->template_ref, (TemplateRef{"tpl", "3"}));
}

TEST_F(PlanCommands, RefusalsBeforeAnythingIsWritten) {
  created();
  const std::string before = plan_rows();
  std::string long_task(501, 't');  // fits as an id, but not behind "plan-create-"
  struct Case {
    std::string name;
    Result<PlanView> result;
    Kind expected;
  };
  Case cases[] = {
      {"worker", plan("x1", 1, pc::Update{definition(), kBindings}, kWorker), Kind::Forbidden},
      {"dispatcher", plan("x2", 1, pc::Update{definition(), kBindings}, kDispatcher), Kind::Forbidden},
      {"coordinator from a template",
       plan("x3", 0, pc::Create{TemplateRef{"tpl", "1"}, definition(), {}}, kCoordinator, "plan-9"), Kind::Forbidden},
      {"coordinator materializing unnamed", plan("x4", 1, pc::Materialize{std::nullopt, tasks()}, kCoordinator),
       Kind::Forbidden},
      {"coordinator materializing for another", plan("x5", 1, pc::Materialize{"coord-2", tasks()}, kCoordinator),
       Kind::Forbidden},
      {"command id", plan("bad id", 1, pc::Update{definition(), kBindings}), Kind::InvalidPlan},
      {"plan id", plan("x6", 1, pc::Update{definition(), kBindings}, kUser, std::string(513, 'p')), Kind::InvalidPlan},
      {"derived command id", plan("x7", 1, pc::Materialize{std::nullopt, {{"a", long_task}, {"b", "b"}, {"c", "c"}}}),
       Kind::InvalidInput},
      {"template version", plan("x8", 0, pc::Create{TemplateRef{"tpl", "x"}, definition(), {}}, kUser, "plan-9"),
       Kind::InvalidInput},
      {"template id", plan("x9", 0, pc::Create{TemplateRef{"t pl", "1"}, definition(), {}}, kUser, "plan-9"),
       Kind::InvalidPlan},
      {"unknown plan", plan("x10", 1, pc::Update{definition(), kBindings}, kUser, "plan-9"), Kind::NotFound},
      {"stale version", plan("x11", 2, pc::Update{definition(), kBindings}), Kind::VersionConflict},
      {"binding of an unknown role", plan("x12", 1, pc::Update{definition(), {{"ops", "w1"}}}), Kind::InvalidPlan},
      {"binding to a non-id", plan("x13", 1, pc::Update{definition(), {{"dev", "w 1"}}}), Kind::InvalidPlan},
      {"broken definition", plan("x14", 1, pc::Update{definition(" "), kBindings}), Kind::InvalidPlan},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.result), text_of(c.expected)) << c.name;
  EXPECT_EQ(plan_rows(), before);
}

TEST_F(PlanCommands, UpdateReplacesDefinitionAndBindingsAndKeepsTheRest) {
  ASSERT_TRUE(ok(plan("p-create", 0, pc::Create{TemplateRef{"tpl", "2"}, definition(), {}})));
  PlanDefinition changed = definition("Renamed");
  changed.steps.pop_back();
  changed.roles.pop_back();
  const auto updated = plan("p-update", 1, pc::Update{changed, {{"dev", "w9"}}}, kCoordinator);
  ASSERT_TRUE(ok(updated));
  EXPECT_EQ(*updated, (PlanView{"plan-1", "2", PlanState::draft, TemplateRef{"tpl", "2"}, changed, {{"dev", "w9"}}, {},
                                std::nullopt}));
  // A role without binding is fine on a draft.
  EXPECT_TRUE(ok(plan("p-update-2", 2, pc::Update{definition(), {}})));
}

TEST_F(PlanCommands, MaterializingCreatesOneTaskPerStepWithItsCustomizationAndPolicy) {
  created();
  dispatch_rule("rule-a");
  dispatch_rule("rule-c");
  const auto materialized = plan("p-mat", 1,
                                 pc::MaterializeWithRules{"coord-1", {{"c", "t-c"}, {"a", "t-a"}, {"b", "t-b"}},
                                                          {{"a", {"rule-a", "1"}}, {"c", {"rule-c", "1"}}}},
                                 kCoordinator);
  ASSERT_TRUE(ok(materialized));
  EXPECT_EQ(materialized->state, PlanState::materialized);
  EXPECT_EQ(materialized->version, "2");
  EXPECT_EQ(materialized->tasks, (std::vector<PlanTask>{{"c", "t-c"}, {"a", "t-a"}, {"b", "t-b"}}));

  // Tasks in definition order, each with its create command journalled.
  EXPECT_EQ(c().query_all<std::string>("SELECT id FROM tasks ORDER BY rowid").value(),
            (std::vector<std::string>{"t-a", "t-b", "t-c"}));
  EXPECT_EQ(c().query_all<std::string>("SELECT id FROM commands ORDER BY id").value(),
            (std::vector<std::string>{"plan-create-t-a", "plan-create-t-b", "plan-create-t-c"}));
  EXPECT_EQ(c().query_one<std::string>("SELECT result FROM commands WHERE id='plan-create-t-b'").value(),
            R"({"version":1,"fact":null,"outbox_ids":[]})");
  const auto task = sqlite::load_task(service().store, "t-c");
  ASSERT_TRUE(ok(task));
  EXPECT_EQ(task->version, 1u);
  EXPECT_EQ(task->task.coordinator_id, std::optional<std::string>("coord-1"));

  const auto customization = sqlite::read_task_customization(c(), kProject, "t-c");
  ASSERT_TRUE(ok(customization));
  ASSERT_TRUE(customization->has_value());
  EXPECT_EQ(**customization,
            (TaskCustomization{"plan-1", "2", "c", std::nullopt, RoleDefinition{"review", "Reviewer", ""}, "w2",
                               ReviewPolicy::coordinator_or_user, kInherit,
                               {DependencyView{"t-a", "a", "Step a", 1, false, std::nullopt},
                                DependencyView{"t-b", "b", "Step b", 1, false, std::nullopt}}}));
  EXPECT_EQ(count("task_customizations"), 3);
  EXPECT_EQ(c().query_all<std::string>("SELECT task_id FROM task_execution_policies ORDER BY task_id").value(),
            (std::vector<std::string>{"t-a", "t-c"}));
}

TEST_F(PlanCommands, AMaterializationThatDoesNotFitTheStepsCreatesNothing) {
  created();
  ASSERT_TRUE(ok(run("c-create", 0, cmd::Create{"coord-1", requirements()}, kCoordinator, {}, "t-taken")));
  dispatch_rule("rule-a");
  const std::string before = plan_rows();
  const std::vector<std::pair<std::string, PlanCommand>> refused = {
      {"one task too few", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"b", "t-b"}}}},
      {"one task too many", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"b", "t-b"}, {"c", "t-c"}, {"d", "t-d"}}}},
      {"a repeated step", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"a", "t-b"}, {"c", "t-c"}}}},
      {"a repeated task", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"b", "t-a"}, {"c", "t-c"}}}},
      {"an existing task", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"b", "t-taken"}, {"c", "t-c"}}}},
      {"an unknown step", pc::Materialize{std::nullopt, {{"a", "t-a"}, {"b", "t-b"}, {"x", "t-c"}}}},
      {"a rule for an unknown step", pc::MaterializeWithRules{std::nullopt, tasks(), {{"x", {"rule-a", "1"}}}}},
  };
  for (const auto& [name, command] : refused) {
    EXPECT_EQ(error_of(plan("m-" + name, 1, command)), text_of(Kind::InvalidPlan)) << name;
  }
  EXPECT_EQ(error_of(plan("m-rule", 1, pc::MaterializeWithRules{std::nullopt, tasks(), {{"a", {"rule-a", "2"}}}})),
            text_of(Kind::NotFound));
  EXPECT_EQ(plan_rows(), before);
  // A role without binding stops a materialization.
  ASSERT_TRUE(ok(plan("p-unbind", 1, pc::Update{definition(), {{"dev", "w1"}}})));
  EXPECT_EQ(error_of(plan("m-unbound", 2, pc::Materialize{std::nullopt, tasks()})), text_of(Kind::InvalidPlan));
  EXPECT_EQ(count("tasks"), 1);
  EXPECT_EQ(count("task_customizations"), 0);
  EXPECT_EQ(count("task_execution_policies"), 0);
}

TEST_F(PlanCommands, ATaskIdWhoseCreateCommandIdJustFitsIsMaterialized) {
  created();
  const std::string task_id(500, 't');
  ASSERT_TRUE(ok(plan("p-mat", 1, pc::Materialize{std::nullopt, {{"a", task_id}, {"b", "t-b"}, {"c", "t-c"}}})));
  EXPECT_EQ(c().query_one<std::int64_t>("SELECT max(length(id)) FROM commands").value(), 512);
}

TEST_F(PlanCommands, AMaterializedPlanIsClosedExceptForTheUsersRepeat) {
  created();
  const auto materialized = plan("p-mat", 1, pc::Materialize{std::nullopt, tasks()});
  ASSERT_TRUE(ok(materialized));
  EXPECT_EQ(error_of(plan("p-update", 2, pc::Update{definition(), kBindings})), text_of(Kind::InvalidTransition));
  EXPECT_EQ(error_of(plan("p-coord", 2, pc::Materialize{"coord-1", tasks("u-")}, kCoordinator)),
            text_of(Kind::InvalidTransition));
  // The user's repeat under a new id: the plan unchanged, whatever version
  // it names, and a journal row of its own.
  const auto journal_rows = count("customization_commands");
  const auto repeated = plan("p-again", 7, pc::Materialize{std::nullopt, tasks("u-")});
  ASSERT_TRUE(ok(repeated));
  EXPECT_EQ(*repeated, *materialized);
  EXPECT_EQ(count("customization_commands"), journal_rows + 1);
  EXPECT_EQ(count("tasks"), 3);
}

TEST_F(PlanCommands, ARepeatedCommandIdAnswersItsFirstPlanOrConflicts) {
  const PlanCommand create = pc::Create{std::nullopt, definition(), kBindings};
  const auto first = plan("p-create", 0, create);
  ASSERT_TRUE(ok(first));
  ASSERT_TRUE(ok(plan("p-update", 1, pc::Update{definition("Later"), kBindings})));
  const std::string before = plan_rows();
  const auto again = plan("p-create", 0, create);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(plan_rows(), before);

  EXPECT_EQ(error_of(plan("p-create", 0, create, kUser, "plan-2")), text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(plan("p-create", 0, pc::Create{std::nullopt, definition("Other"), kBindings})),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(plan("p-create", 0, create, kCoordinator)), text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(plan_rows(), before);

  const auto looked_up = customization::replay_command_result(service(), kUser, "p-create", "plan-1", 0, create);
  ASSERT_TRUE(ok(looked_up));
  EXPECT_EQ(*looked_up, std::optional<PlanView>(*first));
  EXPECT_EQ(customization::replay_command_result(service(), kUser, "p-unknown", "plan-1", 0, create).value(),
            std::nullopt);
  EXPECT_EQ(error_of(customization::replay_command_result(service(), kUser, "p-create", "plan-1", 1, create)),
            text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(error_of(customization::replay_command_result(service(), kWorker, "p-create", "plan-1", 0, create)),
            text_of(Kind::Forbidden));
  EXPECT_EQ(c().query_one<std::string>("SELECT request FROM customization_commands WHERE id='p-create'").value(),
            R"(["plan-1",0,)" + json::to_text(create) + R"(,{"project":"project-1","subject":"local-user","role":"User"}])");
}

}  // namespace
}  // namespace korvelin::application::testing
