// Assignment sources and the intents that carry them.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/lab_state/assignment_source.hpp"
#include "korvelin-collaboration/lab_state/current_input.hpp"
#include "korvelin-collaboration/lab_state/message_references.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

// ------------------------------------------------------------ member assignment sources

namespace as = lab_state::assignment_source;

TEST(AssignmentSourceRow, WritesTheTagFirstAndLeavesOutNone) {
  expect_round_trip(lab_state::AssignmentSource{as::Unrestricted{}}, R"({"state":"unrestricted"})");
  expect_round_trip(lab_state::AssignmentSource{as::Named{{"m1"}, {{"w2", "B"}, {"w1", "A"}}, std::nullopt, {}}},
                    R"({"state":"named","messages":["m1"],"members":[{"instance_id":"w2","label":"B"},)"
                    R"({"instance_id":"w1","label":"A"}]})");
  // named → ambiguous → unrestricted: the chain is written whole and its
  // first source is the innermost one.
  const lab_state::AssignmentSource chain{
      as::Named{{"m2"},
                {{"w1", "A"}},
                "decision-1",
                lab_state::OriginalSource(lab_state::AssignmentSource{as::Ambiguous{
                    {"m1"}, lab_state::OriginalSource(lab_state::AssignmentSource{as::Unrestricted{}})}})}};
  expect_round_trip(chain, R"({"state":"named","messages":["m2"],"members":[{"instance_id":"w1","label":"A"}],)"
                           R"("confirmed_by":"decision-1","original":{"state":"ambiguous","messages":["m1"],)"
                           R"("original":{"state":"unrestricted"}}})");
  EXPECT_EQ(chain.first(), lab_state::AssignmentSource{as::Unrestricted{}});
  const lab_state::AssignmentSource copy = chain;  // deep: the copy outlives nothing it shares
  EXPECT_EQ(copy, chain);
  EXPECT_NE(lab_state::AssignmentSource(as::Named{{"m1"}, {{"w1", "A"}, {"w2", "B"}}, std::nullopt, {}}),
            lab_state::AssignmentSource(as::Named{{"m1"}, {{"w2", "B"}, {"w1", "A"}}, std::nullopt, {}}));
}

TEST(AssignmentSourceRow, ReadsLenientFormsAndRefusesBrokenOnes) {
  const lab_state::AssignmentSource named{as::Named{{"m1"}, {}, std::nullopt, {}}};
  expect_reads<lab_state::AssignmentSource>({
      {R"({"state":"unrestricted","members":[1,2]})", as::Unrestricted{}},
      {R"({"messages":["m1"],"members":[],"confirmed_by":null,"original":null,"state":"named"})", named},
      {R"(["named",["m1"],[]])", named},
      {R"({"state":"ambiguous","messages":[],"extra":{}})", as::Ambiguous{}},
  });
  expect_refusals<lab_state::AssignmentSource>({
      {R"({"state":"named","messages":["m1"]})", "missing field `members`"},
      {R"({"state":"ambiguous"})", "missing field `messages`"},
      {R"({"state":"Named","messages":[],"members":[]})",
       "unknown variant `Named`, expected one of `unrestricted`, `named`, `ambiguous`"},
      {R"({"messages":[]})", "missing field `state`"},
      {R"(["named",["m1"]])", "invalid length 1, expected struct variant AssignmentSource::Named with 4 elements"},
      {R"({"state":"named","messages":[],"members":[{"instance_id":"w"}]})", "missing field `label`"},
      {R"("named")", "invalid type: string \"named\", expected internally tagged enum AssignmentSource"},
  });
}

TEST(SourceIntentRow, WritesEveryMemberInOwnerOrder) {
  lab_state::SourceIntent revision_intent{std::nullopt,
                                          lab_state::source_operation::Revision{lab_state::RevisionCommand{
                                              "op-1", "task-1", std::nullopt, domain::command::Pause{"hold"}}},
                                          {lab_state::SourceBinding{lab_state::source_target::Revision{"task-1", 2},
                                                                    lab_state::AssignmentSource{as::Unrestricted{}}}},
                                          false,
                                          false};
  expect_round_trip(revision_intent,
                    R"({"coordinator":null,"operation":{"kind":"revision","request":{"id":"op-1","task":"task-1",)"
                    R"("expected_version":null,"command":{"Pause":{"reason":"hold"}}}},)"
                    R"("bindings":[{"target":{"kind":"revision","task":"task-1","revision":2},)"
                    R"("source":{"state":"unrestricted"}}],"completed":false,"abandoned":false})");
  lab_state::SourceIntent plan_intent{
      "coord",
      lab_state::source_operation::Plan{"op-2", "plan-1", 18446744073709551615u,
                                        application::plan_command::Materialize{std::nullopt, {}}},
      {lab_state::SourceBinding{lab_state::source_target::Plan{"plan-1", 4},
                                lab_state::AssignmentSource{as::Ambiguous{}}},
       lab_state::SourceBinding{lab_state::source_target::Task{"task-9"},
                                lab_state::AssignmentSource{as::Unrestricted{}}}},
      true,
      true};
  expect_round_trip(plan_intent,
                    R"({"coordinator":"coord","operation":{"kind":"plan","id":"op-2","plan":"plan-1",)"
                    R"("expected_version":18446744073709551615,"command":{"Materialize":{"coordinator":null,)"
                    R"("tasks":[]}}},"bindings":[{"target":{"kind":"plan","plan":"plan-1","version":4},)"
                    R"("source":{"state":"ambiguous","messages":[]}},{"target":{"kind":"task","task":"task-9"},)"
                    R"("source":{"state":"unrestricted"}}],"completed":true,"abandoned":true})");
  expect_reads<lab_state::SourceBinding>({
      {R"({"source":{"state":"unrestricted"},"target":{"revision":3,"task":"t","kind":"task"}})",
       lab_state::SourceBinding{lab_state::source_target::Task{"t"}, lab_state::AssignmentSource{as::Unrestricted{}}}},
  });
  const std::string op = R"({"kind":"revision","request":{"id":"o","task":"t","command":{"Pause":{"reason":""}}}})";
  expect_refusals<lab_state::SourceIntent>({
      {R"({"operation":)" + op + R"(,"bindings":[],"completed":false})", "missing field `abandoned`"},
      {R"({"completed":false,"abandoned":false})", "missing field `operation`"},
      {R"({"operation":{"kind":"Plan"},"bindings":[],"completed":false,"abandoned":false})",
       "unknown variant `Plan`, expected `plan` or `revision`"},
      {R"({"operation":{"kind":"plan","id":"o","plan":"p","expected_version":-1,"command":{"Materialize":{"tasks":[]}}},)"
       R"("bindings":[],"completed":false,"abandoned":false})",
       "invalid value: integer `-1`, expected u64"},
      {R"([null,)" + op + R"(,[],false])", "invalid length 4, expected struct SourceIntent with 5 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
