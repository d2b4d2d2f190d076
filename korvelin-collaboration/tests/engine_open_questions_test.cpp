// The engine's reads for the views: the questions still waiting for an
// answer, the model report an instance's live sessions agree on, and an
// instance's standing instructions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvelin-collaboration/engine/open_questions.hpp"
#include "korvelin-collaboration/tests/engine_views_fixture.hpp"

namespace korvelin::collab {
namespace {

using Kind = vocab::CollaborationErrorKind;

lab_state::Question question(std::string id, std::optional<std::string> task = std::nullopt) {
  lab_state::Question q;
  q.id = std::move(id);
  q.task_id = std::move(task);
  q.instance_id = "w1";
  q.question = "Which one?";
  return q;
}
lab_state::Question native(std::string id, std::string turn) {
  lab_state::Question q = question(std::move(id));
  q.native = lab_state::NativeQuestion{{"s1", "attempt-1", std::move(turn)}, "request-1", {}};
  return q;
}

std::vector<std::string> ids(const std::vector<lab_state::Question>& questions) {
  std::vector<std::string> out;
  for (const auto& q : questions) out.push_back(q.id);
  return out;
}

class OpenQuestionsTest : public testing::EngineViewsTest {
 protected:
  void add(lab_state::Question q) {
    seed([&](lab_state::LabState& state) { state.questions[q.id] = q; });
  }
};

TEST_F(OpenQuestionsTest, ListsInIdOrderWhatStillWaitsForAnAnswer) {
  create_task("t-paused");
  task_command("c-pause", domain::command::Pause{"hold"}, "t-paused");
  create_task("t-cancelled");
  task_command("c-cancel", domain::command::Cancel{"dropped"}, "t-cancelled");
  live("s1");

  lab_state::Question answered = native("q-answered", "turn-1");
  answered.answer = "yes";
  add(answered);
  lab_state::Question closed = native("q-closed", "turn-1");
  closed.closed_reason = "gone";
  add(closed);
  add(native("q-native-live", "turn-1"));
  add(native("q-native-ended", "turn-0"));
  add(question("q-plain"));
  add(question("q-task-paused", "t-paused"));
  add(question("q-task-cancelled", "t-cancelled"));

  const auto open = engine::open_questions(e());
  ASSERT_TRUE(open.has_value()) << open.error().code();
  EXPECT_EQ(ids(*open), (std::vector<std::string>{"q-native-live", "q-plain", "q-task-paused"}));
  EXPECT_EQ(open->front(), native("q-native-live", "turn-1"));
}

TEST_F(OpenQuestionsTest, OneQuestionThatCannotBeCheckedFailsTheWholeList) {
  add(question("q-a"));
  add(question("q-bad-task", "t bad"));
  EXPECT_EQ(engine::open_questions(e()), std::unexpected(Kind(Kind::CorruptStore)));

  seed([](lab_state::LabState& state) { state.questions.erase("q-bad-task"); });
  add(question("q-unknown-task", "t-missing"));
  EXPECT_EQ(engine::open_questions(e()), std::unexpected(Kind(Kind::NotFound)));

  seed([](lab_state::LabState& state) { state.questions.erase("q-unknown-task"); });
  live("s1").assignment = engine::SessionAssignment{" ", "r1", 1};
  add(native("q-native", "turn-1"));
  EXPECT_EQ(engine::open_questions(e()), std::unexpected(Kind(Kind::CorruptStore)));

  e().closed = true;
  EXPECT_EQ(engine::open_questions(e()), std::unexpected(Kind(Kind::NotFound)));
}

class ModelReportTest : public testing::EngineViewsTest {
 protected:
  static lab_state::AgentInstance instance(std::optional<std::string> model = "m-1") {
    lab_state::AgentInstance i;
    i.instance_id = "w1";
    i.runtime = vocab::AgentRuntime::claude();
    i.model = std::move(model);
    return i;
  }
  // A live session of `running` whose channel reports `report`.
  void session(const std::string& key, const lab_state::AgentInstance& running, std::optional<json::Value> report) {
    live(key).run_configuration.instance = running;
    channel(key).menu = std::move(report);
  }
  static json::Value report(const char* model) { return json::Value{{"models", {model}}, {"current", model}}; }
};

TEST_F(ModelReportTest, TheReportTheInstancesCurrentSessionsAgreeOn) {
  EXPECT_EQ(engine::live_session_for_model(e(), instance()), std::nullopt);

  session("s1", instance(), std::nullopt);
  session("s2", instance(), report("m-1"));
  EXPECT_EQ(engine::live_session_for_model(e(), instance()), report("m-1"));

  // Sessions of another model, another runtime, another instance or a
  // closed process are not asked.
  session("s3", instance("m-2"), report("m-2"));
  session("s4", instance(std::nullopt), report("none"));
  lab_state::AgentInstance codex = instance();
  codex.runtime = vocab::AgentRuntime::codex();
  session("s5", codex, report("codex"));
  lab_state::AgentInstance other = instance();
  other.instance_id = "w2";
  session("s6", other, report("w2"));
  session("s7", instance(), report("closed"));
  e().live_sessions.at("s7").process_closed = true;
  calls().clear();
  EXPECT_EQ(engine::live_session_for_model(e(), instance()), report("m-1"));
  EXPECT_EQ(calls().count("channel.model_menu"), 2u);  // s1 and s2 only

  session("s8", instance(), report("m-1-changed"));
  EXPECT_EQ(engine::live_session_for_model(e(), instance()), std::nullopt);
}

TEST_F(OpenQuestionsTest, InstanceInstructionsOfAKnownInstance) {
  seed([](lab_state::LabState& state) {
    state.instances["w1"].instance_id = "w1";
    state.instances["w2"].instance_id = "w2";
    state.instance_instructions["w2"] = "Cite sources.";
  });
  using Instructions = std::expected<std::optional<std::string>, Kind>;
  EXPECT_EQ(engine::instance_instructions(e(), "w1"), Instructions(std::nullopt));
  EXPECT_EQ(engine::instance_instructions(e(), "w2"), Instructions("Cite sources."));
  EXPECT_EQ(engine::instance_instructions(e(), "w9"), std::unexpected(Kind(Kind::NotFound)));
  e().closed = true;
  EXPECT_EQ(engine::instance_instructions(e(), "w2"), std::unexpected(Kind(Kind::NotFound)));
}

}  // namespace
}  // namespace korvelin::collab
