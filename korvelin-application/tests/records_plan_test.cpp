#include "korvelin-application/plan.hpp"

#include "korvelin-support/json/testing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace jt = korvelin::json::testing;
namespace ms = app::model_selection;
namespace ts = app::tool_selection;
using app::ApplicationError;
using app::DependencyAcceptance;
using app::DependencyView;
using app::PlanDefinition;
using app::PlanView;
using app::StepDefinition;

const app::ExecutionIntent kInherit{ms::Inherit{}, ts::Inherit{}, std::nullopt};

StepDefinition step(std::string id, std::vector<std::string> depends_on = {}) {
  return StepDefinition{id, "Step " + id, "dev", domain::Requirements{"Goal", "Scope", {"D"}, {"C"}, std::nullopt},
                        std::move(depends_on), app::ReviewPolicy::coordinator_or_user, kInherit};
}

PlanDefinition plan(std::vector<StepDefinition> steps) {
  return PlanDefinition{"Plan", "", {{"dev", "Developer", ""}}, std::move(steps)};
}

TEST(PlanViewForm, WritesAndReadsBack) {
  const PlanView view{"plan-1", "2", app::PlanState::materialized, app::TemplateRef{"tpl", "007"}, plan({step("a")}),
                      {{"dev", "w1"}, {"analyst", "w2"}}, {{"a", "t1"}}, std::nullopt};
  jt::expect_round_trip(
      view,
      R"({"plan_id":"plan-1","version":"2","state":"materialized","template_ref":{"template_id":"tpl","version":"007"},)"
      R"("definition":{"name":"Plan","description":"","roles":[{"role_id":"dev","label":"Developer","instructions":""}],)"
      R"("steps":[{"step_id":"a","title":"Step a","role_id":"dev","requirements":{"goal":"Goal","work_scope":"Scope",)"
      R"("deliverables":["D"],"acceptance_criteria":["C"]},"depends_on":[],"review_policy":"coordinator_or_user",)"
      R"("execution":{"model":{"kind":"inherit"},"tools":{"kind":"inherit"},"per_run_max_turns":null}}]},)"
      R"("role_bindings":{"analyst":"w2","dev":"w1"},"tasks":[{"step_id":"a","task_id":"t1"}]})");
  PlanView authored = view;
  authored.template_ref.reset();
  authored.created_by = "user";
  const std::string text = korvelin::json::to_text(authored);
  EXPECT_NE(text.find(R"("template_ref":null)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"(,"created_by":"user"})"));
}

TEST(StepDefinitionForm, RefusesWhatThePlanFormsRefuse) {
  const std::string requirements = R"("requirements":{"goal":"g","work_scope":"s","deliverables":[],"acceptance_criteria":[]})";
  const std::string execution = R"("execution":{"model":{"kind":"inherit"},"tools":{"kind":"inherit"}})";
  jt::expect_refusals<StepDefinition>({
      {R"({"step_id":"a","title":"t","role_id":"r",)" + requirements + R"(,"depends_on":null,"review_policy":"user_required",)" + execution + "}",
       "invalid type: null, expected a sequence"},
      {R"({"step_id":"a","title":"t","role_id":"r",)" + requirements + R"(,"depends_on":[]})", "missing field `review_policy`"},
      {R"({"step_id":"a","title":"t","role_id":"r",)" + requirements + R"(,"depends_on":[],"review_policy":"User_required",)" + execution + "}",
       "unknown variant `User_required`, expected `coordinator_or_user` or `user_required`"},
      {R"({"step_id":"a","title":"t","role_id":"r",)" + requirements + R"(,"depends_on":[],"review_policy":"user_required",)" + execution + R"(,"description":""})",
       "unknown field `description`, expected one of `step_id`, `title`, `role_id`, `requirements`, `depends_on`, "
       "`review_policy`, `execution`"},
      {R"(["a","t","r",{"goal":"g","work_scope":"s","deliverables":[],"acceptance_criteria":[]},[],"user_required"])",
       "invalid length 6, expected struct StepDefinition with 7 elements"},
  });
}

TEST(DependencyForms, DefaultsAndRefusals) {
  jt::expect_round_trip(DependencyAcceptance{"t1", 3, "acc-1"}, R"({"task_id":"t1","revision":3,"acceptance_id":"acc-1"})");
  jt::expect_reads<DependencyView>({
      {R"({"task_id":"t1","step_id":"a","current_revision":2,"satisfied":false,"note":1})",
       DependencyView{"t1", "a", "", 2, false, std::nullopt}},
  });
  jt::expect_refusals<DependencyView>({
      {R"({"task_id":"t1","step_id":"a","title":null,"current_revision":2,"satisfied":false})",
       "invalid type: null, expected a string"},
      {R"({"task_id":"t1","current_revision":2})", "missing field `step_id`"},
      {R"({"task_id":"t1","step_id":"a","current_revision":2})", "missing field `satisfied`"},
  });
  jt::expect_refusals<DependencyAcceptance>({
      {R"({"task_id":"t1","revision":1,"acceptance_id":null})", "invalid type: null, expected a string"},
      {R"({"task_id":"t1","revision":4294967296,"acceptance_id":"a"})", "invalid value: integer `4294967296`, expected u32"},
      {R"(["t1",1])", "invalid length 2, expected struct DependencyAcceptance with 3 elements"},
  });
}

TEST(ValidatePlan, RulesInOrder) {
  struct Row {
    const char* name;
    std::function<PlanDefinition()> make;
    std::optional<ApplicationError> error;
  };
  const auto with = [](std::function<void(PlanDefinition&)> change) {
    return [change] {
      PlanDefinition p = plan({step("a"), step("b", {"a"})});
      change(p);
      return p;
    };
  };
  const Row rows[] = {
      {"valid", with([](auto&) {}), std::nullopt},
      {"blank name", with([](auto& p) { p.name = " "; }), ApplicationError::InvalidPlan},
      {"no roles", with([](auto& p) { p.roles.clear(); }), ApplicationError::InvalidPlan},
      {"101 steps", with([](auto& p) { p.steps.assign(101, step("x")); }), ApplicationError::InvalidPlan},
      {"repeated role", with([](auto& p) { p.roles.push_back(p.roles[0]); }), ApplicationError::InvalidPlan},
      {"unused role", with([](auto& p) { p.roles.push_back({"spare", "Spare", ""}); }), std::nullopt},
      {"step id with a space", with([](auto& p) { p.steps[0].step_id = "a b"; }), ApplicationError::InvalidPlan},
      {"repeated step", with([](auto& p) { p.steps[1] = step("a"); }), ApplicationError::InvalidPlan},
      {"unknown role", with([](auto& p) { p.steps[0].role_id = "ops"; }), ApplicationError::InvalidPlan},
      {"no deliverables", with([](auto& p) { p.steps[0].requirements.deliverables.clear(); }), ApplicationError::InvalidPlan},
      {"criterion of 16385 bytes",
       with([](auto& p) { p.steps[0].requirements.acceptance_criteria = {std::string(16385, 'c')}; }),
       ApplicationError::InvalidPlan},
      {"bad Fine rules",
       with([](auto& p) {
         p.steps[0].requirements.fine_rules = domain::FineToolRules{domain::fine_tool_rules::TaskApproved{{".."}, {}}};
       }),
       ApplicationError::InvalidPlan},
      {"zero turns", with([](auto& p) { p.steps[0].execution.per_run_max_turns = 0; }), ApplicationError::InvalidPlan},
      {"empty pinned list keeps its kind",
       with([](auto& p) { p.steps[1].execution.tools = ts::InheritPlusPinned{{}}; }), ApplicationError::InvalidInput},
      {"depends on itself", with([](auto& p) { p.steps[0].depends_on = {"a"}; }), ApplicationError::InvalidPlan},
      {"depends on an unknown step", with([](auto& p) { p.steps[1].depends_on = {"z"}; }), ApplicationError::InvalidPlan},
      {"dependency listed twice", with([](auto& p) { p.steps[1].depends_on = {"a", "a"}; }), ApplicationError::InvalidPlan},
      {"later step named first", with([](auto& p) { p.steps[0].depends_on = {"c"}; p.steps.push_back(step("c")); }),
       std::nullopt},
      {"cycle", with([](auto& p) { p.steps[0].depends_on = {"b"}; }), ApplicationError::InvalidPlan},
      {"no step without dependencies",
       [] { return plan({step("a", {"b"}), step("b", {"a"})}); }, ApplicationError::InvalidPlan},
  };
  for (const Row& row : rows) {
    const auto result = app::customization::validate_plan(row.make());
    EXPECT_EQ(result.has_value(), !row.error) << row.name;
    if (row.error && !result) {
      EXPECT_EQ(result.error(), *row.error) << row.name;
    }
  }
}

TEST(ValidateTemplateRef, IdThenPlainVersion) {
  EXPECT_TRUE(app::customization::validate_template_ref({"tpl", "007"}));
  EXPECT_TRUE(app::customization::validate_template_ref({"tpl", "9223372036854775806"}));
  EXPECT_EQ(app::customization::validate_template_ref({"t l", "x"}).error(), ApplicationError::InvalidPlan);
  for (const char* bad : {"", "0", "+1", " 1", "9223372036854775807", "99999999999999999999"}) {
    EXPECT_EQ(app::customization::validate_template_ref({"tpl", bad}).error(), ApplicationError::InvalidInput) << bad;
  }
}

TEST(AcceptancesFromDependencies, StopsAtTheFirstUnsatisfied) {
  EXPECT_EQ(app::customization::acceptances_from_dependencies({}).value(), std::vector<DependencyAcceptance>{});
  const std::vector<DependencyView> views = {{"t1", "a", "A", 2, true, "acc-1"}, {"t2", "b", "B", 1, false, "acc-2"}};
  EXPECT_EQ(app::customization::acceptances_from_dependencies(views).value(),
            (std::vector<DependencyAcceptance>{{"t1", 2, "acc-1"}, {"t2", 1, "acc-2"}}));  // `satisfied` is not consulted
  EXPECT_EQ(app::customization::acceptances_from_dependencies({views[0], {"t3", "c", "C", 1, true, std::nullopt}}).error(),
            ApplicationError::DependencyUnsatisfied);
}

}  // namespace
