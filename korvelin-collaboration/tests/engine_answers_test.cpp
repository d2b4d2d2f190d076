// Answers to questions: the stored request, what the answer command
// records (effective or late), the messages that announce it (to the asker,
// the coordinator's copy, late records), the checks before the command, the
// hand-over of native questions, and the delivery pass that finishes
// interrupted deliveries and pauses on a conflicting message.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/answers.hpp"
#include "korvelin-collaboration/governance/answer_delivery.hpp"
#include "korvelin-collaboration/engine/services.hpp"
#include "korvelin-collaboration/store/messages.hpp"
#include "korvelin-collaboration/tests/engine_control_fixture.hpp"

namespace korvelin::collab::testing {
namespace {

using Kind = vocab::CollaborationErrorKind;
using Calls = std::vector<std::string>;
using lab_state::ChatMessage;
using lab_state::MessageDelivery;
using lab_state::MessageRole;

class AnswersTest : public ControlCommandsTest {
 public:
  // Question `id` asked by inst-w, with the given task and run.
  void ask(const std::string& id, std::optional<std::string> task = std::nullopt,
           std::optional<std::string> run = std::nullopt,
           const std::function<void(lab_state::Question&)>& shape = {}) {
    seed([&](lab_state::LabState& st) {
      lab_state::Question question;
      question.id = id;
      question.instance_id = "inst-w";
      question.question = "Which one?";
      question.task_id = task;
      question.run_id = run;
      if (shape) shape(question);
      st.questions.insert_or_assign(id, question);
    });
  }
  lab_state::Question question(const std::string& id) { return state().questions.at(id); }
  std::optional<ChatMessage> message(const std::string& id) {
    auto read = store::read_message(*e().collab, id);
    if (!read) return std::nullopt;
    return *read;
  }
  std::int64_t messages() {
    return *e().collab->connection.query_one<std::int64_t>("SELECT count(*) FROM messages");
  }
  engine::Status answer(const std::string& id, const std::string& question_id, const std::string& text,
                        std::optional<std::string> principal = std::nullopt) {
    return engine::answer_question(e(), id, question_id, text, principal);
  }
};

TEST_F(AnswersTest, AnswersAreRecordedAndAnnounced) {
  ask("q1");
  ASSERT_TRUE(answer("a1", "q1", "yes"));
  EXPECT_EQ(request_of("a1"), R"([null,["answer","q1","yes",null]])");
  lab_state::Question q1 = question("q1");
  EXPECT_EQ(q1.answer, "yes");
  EXPECT_EQ(q1.answered_by, "user");
  ASSERT_EQ(q1.answers.size(), 1u);
  EXPECT_TRUE(q1.answers[0].effective);
  const ChatMessage announced = *message("a1");
  EXPECT_EQ(announced.text, "问题答复：yes");
  EXPECT_EQ(announced.author, MessageRole::user);
  EXPECT_EQ(announced.kind, lab_state::ChatMessageKind::text);
  EXPECT_EQ(announced.delivery, MessageDelivery::queued);
  EXPECT_EQ(announced.recipient, "inst-w");
  EXPECT_EQ(recording().calls, Calls{"source q1 a1"});

  // A second answer is late: recorded, not effective, announced as a record.
  ASSERT_TRUE(answer("a2", "q1", "no"));
  q1 = question("q1");
  EXPECT_EQ(q1.answer, "yes");
  ASSERT_EQ(q1.answers.size(), 2u);
  EXPECT_FALSE(q1.answers[1].effective);
  const ChatMessage late = *message("a2");
  EXPECT_EQ(late.text, "迟到或任务取消后的答复（仅保留记录，未覆盖已生效答案）：no");
  EXPECT_EQ(late.kind, lab_state::ChatMessageKind::status);
  EXPECT_EQ(late.delivery, MessageDelivery::processed);
  EXPECT_EQ(late.recipient, std::nullopt);

  // The same id and text again records nothing and posts nothing new; the
  // id with another text is a conflict.
  const std::uint64_t before = version();
  const std::int64_t posted = messages();
  ASSERT_TRUE(answer("a1", "q1", "yes"));
  EXPECT_EQ(question("q1").answers.size(), 2u);
  EXPECT_EQ(version(), before);
  EXPECT_EQ(messages(), posted);
  EXPECT_EQ(answer("a1", "q1", "maybe").error(), Kind::IdempotencyConflict);
}

TEST_F(AnswersTest, ThePrincipalAnswersOnlyQuestionsOfARun) {
  ask("q-free");
  ask("q-run", std::nullopt, "r1");
  EXPECT_EQ(answer("a1", "q-free", "yes", "coord-1").error(), Kind::Forbidden);
  ASSERT_TRUE(answer("a2", "q-run", "yes", "coord-1"));
  EXPECT_EQ(request_of("a2"), R"([null,["answer","q-run","yes","coord-1"]])");
  EXPECT_EQ(question("q-run").answered_by, "coordinator:coord-1");
  const ChatMessage announced = *message("a2");
  EXPECT_EQ(announced.author, MessageRole::coordinator);
  EXPECT_EQ(announced.instance_id, "coord-1");
  EXPECT_EQ(announced.target_run, "r1");
  ASSERT_TRUE(answer("a3", "q-free", "yes"));
}

TEST_F(AnswersTest, TextAndOptionChecks) {
  ask("q1");
  ask("q-options", std::nullopt, std::nullopt, [](lab_state::Question& q) {
    q.options = {{"yes", std::nullopt}, {"no", std::nullopt}};
    q.allow_custom = false;
  });
  ask("q-custom", std::nullopt, std::nullopt, [](lab_state::Question& q) { q.options = {{"yes", std::nullopt}}; });
  const struct {
    const char* name;
    std::string question;
    std::string text;
    std::optional<Kind> refused;
  } rows[] = {
      {"16384 bytes", "q1", std::string(16'384, 'a'), std::nullopt},
      {"16385 bytes", "q1", std::string(16'385, 'a'), Kind::InvalidInput},
      {"blank", "q1", " \n\t ", Kind::InvalidInput},
      {"an option", "q-options", "no", std::nullopt},
      {"another case", "q-options", "Yes", Kind::InvalidInput},
      {"leading space", "q-options", " yes", Kind::InvalidInput},
      {"custom allowed", "q-custom", "something else", std::nullopt},
      {"unknown question", "q-none", "yes", Kind::NotFound},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::int64_t rows_before = command_count();
    const auto answered = answer("a" + std::to_string(++n), row.question, row.text);
    if (row.refused) {
      EXPECT_EQ(answered.error(), *row.refused);
      EXPECT_EQ(command_count(), rows_before);
    } else {
      EXPECT_TRUE(answered.has_value());
    }
  }
}

TEST_F(AnswersTest, NativeQuestionsGoToTheirTurn) {
  ask("q-native", std::nullopt, std::nullopt, [](lab_state::Question& q) { q.native = lab_state::NativeQuestion{}; });
  ASSERT_TRUE(answer("a1", "q-native", " ", "coord-1"));
  EXPECT_EQ(recording().calls, Calls{"native-answer a1 q-native   coord-1"});
  EXPECT_EQ(request_of("a1"), std::nullopt);
  recording().failures.insert_or_assign("native-answer", Kind::Busy);
  EXPECT_EQ(answer("a2", "q-native", "x").error(), Kind::Busy);
}

TEST_F(AnswersTest, HandoffLocksNewAnswersOnly) {
  ask("q1");
  ASSERT_TRUE(answer("a1", "q1", "yes"));
  seed([](lab_state::LabState& st) { st.pending_handoff = handoff::PendingHandoff{}; });
  EXPECT_EQ(answer("a2", "q1", "no").error(), Kind::CoordinatorLocked);
  EXPECT_TRUE(answer("a1", "q1", "yes"));
  e().closed = true;
  EXPECT_EQ(answer("a3", "q1", "no").error(), Kind::NotFound);
}

TEST_F(AnswersTest, TaskQuestionsTellTheCoordinatorOrComeLate) {
  create_task("t1");
  task_command("c-auth", domain::command::Authorize{"auth-1", 1, "inst-w", domain::execution_target::NewRun{}}, "t1");
  task_command("c-dispatch", domain::command::Dispatch{"r1", "auth-1", std::nullopt}, "t1");
  ask("q-task", "t1");
  ask("q-run", "t1", "r1");
  ask("q-bad-run", "t1", "r-none");
  ask("q-bad-task", "not an id");
  ASSERT_TRUE(answer("a1", "q-task", "yes"));
  const ChatMessage copy = *message("a1-coordinator");
  EXPECT_EQ(copy.text, "用户已代答问题 q-task，这是生效答案；执行者答复单独投递。\n问题：Which one?\n答复：yes");
  EXPECT_EQ(copy.recipient, "coord-1");
  EXPECT_EQ(copy.delivery, MessageDelivery::queued);
  ASSERT_TRUE(answer("a2", "q-run", "yes"));
  EXPECT_EQ(message("a2-coordinator")->recipient, "coord-1");
  EXPECT_EQ(message("a2-coordinator")->run_id, "r1");
  // The coordinator answering gets no copy.
  ASSERT_TRUE(answer("a3", "q-run", "later", "coord-1"));
  EXPECT_EQ(message("a3-coordinator"), std::nullopt);
  EXPECT_EQ(answer("a4", "q-bad-run", "yes").error(), Kind::CorruptStore);
  EXPECT_EQ(answer("a5", "q-bad-task", "yes").error(), Kind::CorruptStore);
  // A message id too long for its copy's suffix.
  const std::string long_id(510, 'x');
  ask("q-long", "t1");
  ASSERT_TRUE(answer(long_id, "q-long", "yes"));
  EXPECT_EQ(message("answer-coordinator-" + std::to_string(message(long_id)->sequence))->recipient, "coord-1");

  // After the task is cancelled an answer is late.
  ask("q-cancelled", "t1");
  task_command("c-cancel", domain::command::Cancel{"not needed"}, "t1");
  ASSERT_TRUE(answer("a6", "q-cancelled", "yes"));
  EXPECT_EQ(question("q-cancelled").answer, std::nullopt);
  EXPECT_FALSE(question("q-cancelled").answers.at(0).effective);
  EXPECT_EQ(message("a6")->kind, lab_state::ChatMessageKind::status);
  EXPECT_EQ(message("a6-coordinator"), std::nullopt);
}

TEST_F(AnswersTest, TheEnginesOwnDeliveryPassIsTheGovernanceOne) {
  // Opening and every scheduling step reach the delivery through the
  // engine's services; unless a caller replaces them, the real pass runs.
  ask("q1");
  seed([](lab_state::LabState& st) {
    st.questions.at("q1").answers.push_back({"a-lost", "later", "user", 1, true});
  });
  ASSERT_TRUE(engine::default_services()->reconcile_answer_deliveries(e()));
  ASSERT_TRUE(message("a-lost").has_value());
  EXPECT_EQ(message("a-lost")->text, "问题答复：later");
}

TEST_F(AnswersTest, DeliveryPassFinishesAndPausesOnConflicts) {
  ask("q1");
  ask("q2");
  ASSERT_TRUE(answer("a1", "q1", "yes"));
  // An answer recorded while its message was never posted, and one kept only
  // in the older single fields with its command in the journal.
  seed([](lab_state::LabState& st) {
    st.questions.at("q2").answers.push_back({"a-lost", "later", "coordinator:coord-1", 1, false});
  });
  ASSERT_TRUE(governance::reconcile_answer_deliveries(e()));
  EXPECT_EQ(message("a-lost")->author, MessageRole::coordinator);
  const std::int64_t posted = messages();
  ASSERT_TRUE(governance::reconcile_answer_deliveries(e()));
  EXPECT_EQ(messages(), posted);

  // Another message under an answer's id pauses the conversation once.
  seed([](lab_state::LabState& st) {
    st.questions.at("q2").answers.push_back({"a-taken", "x", "user", 1, true});
  });
  ChatMessage other;
  other.id = "a-taken";
  other.text = "something else";
  store::StoredMessageReferences references;
  const ChatMessage held = *store::append_message_tx(*e().collab, other, references);
  ASSERT_TRUE(governance::reconcile_answer_deliveries(e()));
  const std::string conflict = "answer-conflict-" + std::to_string(held.sequence);
  EXPECT_EQ(request_of(conflict), R"([null,["answer_delivery_conflict","q2"]])");
  EXPECT_EQ(state().control, lab_state::ControlState::Paused);
  const ChatMessage notice = *message(conflict);
  EXPECT_EQ(notice.text, "问题 q2 的答复投递记录存在冲突；已暂停，原答案保留于问题记录，请核对后恢复。");
  EXPECT_EQ(notice.author, MessageRole::lab);
  EXPECT_EQ(notice.delivery, MessageDelivery::failed);
  const std::uint64_t paused_at = version();
  const std::int64_t after_conflict = messages();
  ASSERT_TRUE(governance::reconcile_answer_deliveries(e()));
  EXPECT_EQ(version(), paused_at);
  EXPECT_EQ(messages(), after_conflict);

  // Nothing while a handoff is pending; a stored answerer of another form is
  // a damaged state.
  seed([](lab_state::LabState& st) {
    st.questions.at("q1").answers.push_back({"a-odd", "x", "someone", 1, false});
    st.pending_handoff = handoff::PendingHandoff{};
  });
  EXPECT_TRUE(governance::reconcile_answer_deliveries(e()));
  seed([](lab_state::LabState& st) { st.pending_handoff.reset(); });
  EXPECT_EQ(governance::reconcile_answer_deliveries(e()).error(), Kind::CorruptStore);
}

TEST_F(AnswersTest, TheRecordedAnswerMatchesItsAnswerer) {
  lab_state::Question q;
  EXPECT_FALSE(engine::answer_matches_recorded(q, "yes", std::nullopt));
  q.answer = "yes";
  EXPECT_FALSE(engine::answer_matches_recorded(q, "yes", std::nullopt));
  q.answered_by = "user";
  EXPECT_TRUE(engine::answer_matches_recorded(q, "yes", std::nullopt));
  EXPECT_FALSE(engine::answer_matches_recorded(q, "yes", "coord-1"));
  q.answered_by = "coordinator:coord-1";
  EXPECT_TRUE(engine::answer_matches_recorded(q, "yes", "coord-1"));
  EXPECT_FALSE(engine::answer_matches_recorded(q, "no", "coord-1"));
}

}  // namespace
}  // namespace korvelin::collab::testing
