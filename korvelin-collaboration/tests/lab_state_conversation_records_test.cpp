// Questions, approvals' neighbours in the conversation state: control words
// and bindings, dispatch guards, the model authorization and model choices.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-collaboration/dispatch_guard/dispatch_guard.hpp"
#include "korvelin-collaboration/lab_state/model_authorization.hpp"
#include "korvelin-collaboration/lab_state/question.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
namespace cq = lab_state::channel_question;

TEST(ControlWords, ReadExactlyFromTextAndValues) {
  expect_reads<lab_state::ControlMode>(
      {{R"("fine")", lab_state::ControlMode::Fine}, {R"({"fine":null})", lab_state::ControlMode::Fine}});
  expect_reads<lab_state::CoordinatorWakeupMode>({{R"("confirm")", lab_state::CoordinatorWakeupMode::Confirm}});
  expect_reads<lab_state::ControlState>({{R"("paused")", lab_state::ControlState::Paused}});
  expect_refusals<lab_state::ControlMode>({{R"("Fine")", "unknown variant `Fine`, expected `automatic` or `fine`"}});
  // A parsed value of another kind is the reader's type error for a word.
  const auto boolean = json::from_value<lab_state::ControlMode>(json::Value(true));
  ASSERT_FALSE(boolean.has_value());
  EXPECT_EQ(boolean.error().message, "invalid type: boolean `true`, expected string or map");
  expect_refusals<lab_state::ControlState>(
      {{R"("stopped")", "unknown variant `stopped`, expected `active` or `paused`"}});
}

TEST(ControlBindingForm, TurnWrittenAsNullWhenNone) {
  expect_round_trip(lab_state::ControlBinding{"s", "a", std::nullopt},
                    R"({"session_id":"s","attempt_id":"a","turn_id":null})");
  expect_round_trip(lab_state::ControlBinding{"s", "a", "t"}, R"({"session_id":"s","attempt_id":"a","turn_id":"t"})");
  expect_refusals<lab_state::ControlBinding>({{R"({"session_id":"s"})", "missing field `attempt_id`"}});
}

TEST(DispatchGuardForms, EmptyMembersLeftOut) {
  expect_round_trip(dispatch_guard::DispatchGuard{}, "{}");
  expect_round_trip(dispatch_guard::DispatchGuard{std::nullopt, std::nullopt, {"src/a.cpp"}, {}},
                    R"({"scope_paths":["src/a.cpp"]})");
  expect_round_trip(
      dispatch_guard::DispatchGuard{"origin",
                                    dispatch_guard::PlanStepRef{"p", "s"},
                                    {"a"},
                                    {dispatch_guard::ScopeOverlap{"t0", "Earlier", "w", {"a"}, true}}},
      R"({"origin_key":"origin","plan_step":{"plan_id":"p","step_id":"s"},"scope_paths":["a"],)"
      R"("overlaps":[{"task_id":"t0","title":"Earlier","executor_id":"w","paths":["a"],"pending_approval":true}]})");
  expect_round_trip(dispatch_guard::ScopeOverlap{"t", "T", std::nullopt, {}, false},
                    R"({"task_id":"t","title":"T","paths":[]})");
  expect_round_trip(dispatch_guard::DispatchGuardKey{"o", std::nullopt, {}}, R"({"origin_key":"o"})");
  expect_refusals<dispatch_guard::ScopeOverlap>({{R"({"task_id":"t","title":"T"})", "missing field `paths`"}});
}

TEST(GuardOutcomeValue, KeysInByteOrderAndExtraMembersSkipped) {
  const dispatch_guard::GuardOutcome outcome{
      json::Value(nullptr), {"a"}, {dispatch_guard::ScopeOverlap{"t", "T", std::nullopt, {}, false}}, 1, 2};
  EXPECT_EQ(json::dump(json::to_value(outcome)),
            R"({"active":2,"overlaps":[{"paths":[],"task_id":"t","title":"T"}],"paths":["a"],"repeat":null,)"
            R"("unscoped_active":1})");
  dispatch_guard::GuardOutcome repeated = outcome;
  repeated.repeat = *json::parse_value(R"({"task_id":"t9"})");
  expect_reads<dispatch_guard::GuardOutcome>({
      {R"({"active":2,"overlaps":[{"paths":[],"task_id":"t","title":"T"}],"paths":["a"],"repeat":null,)"
       R"("unscoped_active":1,"note":"later member"})",
       outcome},
      {R"({"active":2,"overlaps":[{"paths":[],"task_id":"t","title":"T"}],"paths":["a"],)"
       R"("repeat":{"task_id":"t9"},"unscoped_active":1})",
       repeated},
  });
}

TEST(ModelAuthorizationForm, BudgetAndTurns) {
  lab_state::ModelAuthorization bare;
  bare.native_config = true;
  bare.max_turns = 10;
  const std::string bare_text =
      R"({"configured":false,"native_config":true,"model_calls":false,"max_turns":10,"used_turns":0,)"
      R"("reported_budget":{"tokens":null,"cost_usd":null,"allow_unpriced":false,"count_estimates":false}})";
  expect_round_trip(bare, bare_text);
  lab_state::ModelAuthorization full = bare;
  full.configured = true;
  full.max_turns = 4294967295u;
  full.reported_budget = lab_state::ReportedBudgetLimits{7, vocab::UsdAmount::parse("1.5").value(), true, true};
  expect_round_trip(full, R"({"configured":true,"native_config":true,"model_calls":false,"max_turns":4294967295,)"
                          R"("used_turns":0,"reported_budget":{"tokens":"7","cost_usd":"1.5","allow_unpriced":true,)"
                          R"("count_estimates":true}})");
  lab_state::ReportedBudgetLimits seven;
  seven.tokens = 7;
  expect_reads<lab_state::ModelAuthorization>({
      {R"({"native_config":true,"model_calls":false,"max_turns":10,"used_turns":0,"note":"kept out"})", bare},
      {R"([false,true,false,10,0])", bare},
  });
  expect_reads<lab_state::ReportedBudgetLimits>(
      {{R"({"tokens":"007"})", seven}, {R"([])", lab_state::ReportedBudgetLimits{}}});
  expect_refusals<lab_state::ModelAuthorization>({
      {R"({"native_config":true,"model_calls":true})", "missing field `max_turns`"},
      {R"({"native_config":true,"model_calls":true,"max_turns":4294967296,"used_turns":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"native_config":true,"model_calls":true,"max_turns":-1,"used_turns":0})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"native_config":true,"model_calls":true,"max_turns":1,"used_turns":0,"reported_budget":null})",
       "invalid type: null, expected struct ReportedBudgetLimits"},
      {R"([])", "invalid length 1, expected struct ModelAuthorization with 6 elements"},
  });
  expect_refusals<lab_state::ReportedBudgetLimits>({
      {R"({"note":1})",
       "unknown field `note`, expected one of `tokens`, `cost_usd`, `allow_unpriced`, `count_estimates`"},
      {R"({"tokens":""})", "expected integer token count"},
      {R"({"tokens":"+7"})", "expected integer token count"},
      {R"({"tokens":"7 "})", "expected integer token count"},
      {R"({"tokens":"18446744073709551616"})", "expected integer token count"},
      {R"({"tokens":7})", "invalid type: integer `7`, expected a string"},
      {R"({"cost_usd":"0.0000000001"})", "expected USD decimal with at most 9 fractional digits"},
  });
}

TEST(ModelChoiceForms, WrittenOnlyWhenSet) {
  expect_round_trip(lab_state::ModelChoice{false, {"a", "b"}}, R"({"models":["a","b"]})");
  expect_round_trip(lab_state::ModelChoice{true, {}}, R"({"all_configured":true})");
  expect_round_trip(lab_state::RunModel{}, "{}");
  expect_reads<lab_state::RunModel>({{R"({"model":null,"provider":"x"})", lab_state::RunModel{}},
                                     {R"(["m"])", lab_state::RunModel{"m", std::nullopt}}});
  expect_reads<lab_state::ModelChoice>({{R"({"models":[]})", lab_state::ModelChoice{}}});
  expect_refusals<lab_state::ModelChoice>({{R"({"models":null})", "invalid type: null, expected a sequence"}});
}

lab_state::Question bare_question() {
  lab_state::Question question;
  question.id = "q";
  question.instance_id = "i";
  question.question = "Why?";
  return question;
}

TEST(QuestionForm, OptionsAndNativeLeftOutWhenAbsent) {
  expect_round_trip(bare_question(),
                    R"({"id":"q","task_id":null,"run_id":null,"instance_id":"i","question":"Why?","allow_custom":true,)"
                    R"("answer":null,"answered_by":null,"revision":null,"dependent_work":null,"answers":[],)"
                    R"("closed_reason":null})");
  lab_state::Question full = bare_question();
  full.options = {lab_state::QuestionOption{"A", std::nullopt}, lab_state::QuestionOption{"B", "second"}};
  full.allow_custom = false;
  full.revision = 4294967295u;
  full.answers = {lab_state::QuestionAnswer{"c", "A", "user", 5, true}};
  full.native = lab_state::NativeQuestion{lab_state::ControlBinding{"s", "a", std::nullopt}, "r",
                                          cq::Select{{"A", "B"}}, lab_state::NativeResponseDelivery::Resolved, false};
  expect_round_trip(full,
                    R"({"id":"q","task_id":null,"run_id":null,"instance_id":"i","question":"Why?",)"
                    R"("options":[{"label":"A"},{"label":"B","description":"second"}],"allow_custom":false,)"
                    R"("answer":null,"answered_by":null,"revision":4294967295,"dependent_work":null,)"
                    R"("answers":[{"command_id":"c","text":"A","answered_by":"user","answered_at_ms":5,"effective":true}],)"
                    R"("closed_reason":null,"native":{"binding":{"session_id":"s","attempt_id":"a","turn_id":null},)"
                    R"("request_id":"r","input":{"kind":"select","options":["A","B"]},"response_delivery":"resolved",)"
                    R"("cancelled":false}})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::QuestionOption{"A", "d"})), R"({"description":"d","label":"A"})");
  expect_reads<lab_state::Question>({{R"(["q",null,null,"i","Why?",[],true,null,null])", bare_question()}});
  expect_refusals<lab_state::Question>({
      {R"(["q",null,null,"i","Why?",[],true,null])", "invalid length 8, expected struct Question with 14 elements"},
      {R"({"id":"q","instance_id":"i","question":"?","allow_custom":null})", "invalid type: null, expected a boolean"},
      {R"({"id":"q","instance_id":"i","question":"?","options":[{"label":"A","note":"x"}]})",
       "unknown field `note`, expected `label` or `description`"},
      {R"({"id":"q","question":"?"})", "missing field `instance_id`"},
  });
}

TEST(NativeQuestionParts, DeliveryWordsAndChannelInput) {
  expect_reads<lab_state::NativeResponseDelivery>({{R"("resolved")", lab_state::NativeResponseDelivery::Resolved},
                                        {R"("not_queued")", lab_state::NativeResponseDelivery::NotQueued}});
  expect_refusals<lab_state::NativeResponseDelivery>({
      {R"("Resolved")", "unknown variant `Resolved`, expected one of `pending`, `saved`, `not_queued`, `queued`, "
                        "`written`, `reconcile`, `resolved`"},
      {R"("notqueued")", "unknown variant `notqueued`, expected one of `pending`, `saved`, `not_queued`, `queued`, "
                         "`written`, `reconcile`, `resolved`"},
  });
  expect_round_trip(lab_state::ChannelQuestionInput{cq::Input{}}, R"({"kind":"input","placeholder":null})");
  expect_round_trip(
      lab_state::ChannelQuestionInput{
          cq::Form{{lab_state::ChannelQuestionField{"f", "H", "Q", std::nullopt, false},
                    lab_state::ChannelQuestionField{"g", "H", "Q",
                                                    std::vector{lab_state::ChannelQuestionOption{"l", "d"}}, true}}}},
      R"({"kind":"form","questions":[{"id":"f","header":"H","question":"Q","options":null,"allow_other":false},)"
      R"({"id":"g","header":"H","question":"Q","options":[{"label":"l","description":"d"}],"allow_other":true}]})");
  EXPECT_EQ(json::dump(json::to_value(lab_state::ChannelQuestionField{"f", "H", "Q", std::nullopt, true})),
            R"({"allow_other":true,"header":"H","id":"f","options":null,"question":"Q"})");
  expect_reads<lab_state::ChannelQuestionInput>({
      {R"({"kind":"input"})", lab_state::ChannelQuestionInput{cq::Input{}}},
      {R"({"options":[],"kind":"select","title":"dropped"})", lab_state::ChannelQuestionInput{cq::Select{}}},
  });
  expect_refusals<lab_state::ChannelQuestionInput>({
      {R"({"kind":"select"})", "missing field `options`"},
      {R"({"kind":"choice"})", "unknown variant `choice`, expected one of `select`, `input`, `form`"},
      {R"({"kind":"form","questions":[{"id":"f","header":"H","question":"Q","allow_other":null}]})",
       "invalid type: null, expected a boolean"},
      {R"({"kind":"form","questions":[{"id":"f","header":"H","question":"Q","options":[{"label":"l"}],)"
       R"("allow_other":true}]})",
       "missing field `description`"},
  });
}

}  // namespace
}  // namespace korvelin::collab
