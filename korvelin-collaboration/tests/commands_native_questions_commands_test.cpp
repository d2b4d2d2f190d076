// The observation of a native question on a real conversation database:
// stored under its id once, answered from the journal when it arrives
// again, refused when the same observation id carries another question.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvelin-collaboration/commands/native_questions_commands.hpp"
#include "korvelin-collaboration/tests/commands_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;

lab_state::Question native_question(std::string id, std::string text) {
  lab_state::Question q;
  q.id = std::move(id);
  q.task_id = "task-1";
  q.run_id = "r1";
  q.instance_id = "inst-w";
  q.question = std::move(text);
  q.native = lab_state::NativeQuestion{lab_state::ControlBinding{"s1", "a1", "t1"}, "req-1",
                                       lab_state::channel_question::Input{}, lab_state::NativeResponseDelivery::Pending,
                                       false};
  return q;
}

class ObservedQuestionTest : public CommandsTest {};

TEST_F(ObservedQuestionTest, ReplacesAnEarlierRecordAndRepeatsAsAReplay) {
  lab_state::Question earlier = native_question("x:question:1", "stale");
  earlier.answer = "old answer";
  seed([&](lab_state::LabState& state) { state.questions.emplace(earlier.id, earlier); });

  const lab_state::Question observed = native_question("x:question:1", "which file?");
  auto first = commands::record_native_question(s(), observed);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->replayed);
  const lab_state::LabState after = state();
  EXPECT_EQ(after.questions.at("x:question:1"), observed);
  EXPECT_EQ(after.questions.size(), 1u);

  auto again = commands::record_native_question(s(), observed);
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->replayed);
  EXPECT_EQ(state(), after);

  expect_refusals({
      {"another record under the same observation",
       [&] { return commands::record_native_question(s(), native_question("x:question:1", "other?")); },
       Kind::IdempotencyConflict},
  });
  EXPECT_EQ(state().questions.at("x:question:1"), observed);
}

}  // namespace
}  // namespace korvelin::collab::testing
