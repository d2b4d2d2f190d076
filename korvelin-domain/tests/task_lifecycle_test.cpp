#include "korvelin-domain/identity.hpp"
#include "korvelin-domain/task_projection.hpp"
#include "korvelin-domain/tests/task_fixture.hpp"

#include <vector>

namespace {
using namespace korvelin::domain::task;
using namespace korvelin::domain::task::testing;
using korvelin::domain::Assessment;
using korvelin::domain::EvidenceSource;
using korvelin::domain::ExitOutcome;
using korvelin::domain::ReopenDestination;
using korvelin::domain::ReviewOutcome;
using korvelin::domain::Verdict;
namespace execution_target = korvelin::domain::execution_target;
namespace identity = korvelin::domain::identity;

using Step = std::function<TaskResult<void>(Task&)>;

// A task's whole life, one operation per step, with the status after each.
struct Scripted {
  Step step;
  TaskStatus status;
};

std::vector<Scripted> life() {
  return {
      {[](Task& t) { return t.authorize("a1", 1, "i1", execution_target::NewRun{}); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.dispatch("r1", "a1", std::nullopt); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.record_delivery("r1"); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.record_adoption("r1", "a1"); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.record_started("r1"); }, TaskStatus::Running},
      {[](Task& t) { return t.record_submission("s1", "r1", 1, content()); }, TaskStatus::AwaitingReview},
      {[](Task& t) { return t.review(review("v1", ReviewOutcome::Rework)); }, TaskStatus::AwaitingAuthorization},
      {[](Task& t) { return t.record_exit("r1", ExitOutcome::Succeeded); }, TaskStatus::AwaitingAuthorization},
      {[](Task& t) { return t.authorize("a2", 1, "i1", execution_target::NewRun{}); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.dispatch("r2", "a2", RunRetry{"r1", "rework"}); }, TaskStatus::PendingExecution},
      {[](Task& t) { return t.pause("lunch"); }, TaskStatus::Paused},
      {[](Task& t) { return t.record_adoption("r2", "a2"); }, TaskStatus::Paused},
      {[](Task& t) { return t.record_started("r2"); }, TaskStatus::Paused},
      {[](Task& t) { return t.resume(); }, TaskStatus::Running},
      {[](Task& t) { return t.record_submission("s2", "r2", 1, content()); }, TaskStatus::AwaitingReview},
      {[](Task& t) {
         Review r = review("v2", ReviewOutcome::Accepted, {Assessment{0, Verdict::Satisfied, {{EvidenceSource::LabObservation, "ran it"}}}}, "s2");
         r.actor = "c1";
         return t.review(r);
       },
       TaskStatus::Completed},
      {[](Task& t) { return t.reopen("c1", ReopenDestination::Review, "second look"); }, TaskStatus::AwaitingReview},
      {[](Task& t) { return t.review(review("v3", ReviewOutcome::Accepted, {satisfied(0)}, "s2")); },
       TaskStatus::Completed},
  };
}

Task replay(const std::vector<Scripted>& steps) {
  Task t = fresh("c1");
  for (const Scripted& s : steps) EXPECT_TRUE(s.step(t));
  return t;
}

TEST(TaskLifecycle, FromCreationToAcceptanceAndReopening) {
  Task t = fresh("c1");
  for (const Scripted& s : life()) {
    const auto result = s.step(t);
    ASSERT_TRUE(result) << result.error().name();
    EXPECT_EQ(t.status(), s.status);
  }
  EXPECT_EQ(t.acceptance, "v3");
  EXPECT_EQ(t.current_candidate()->id, "s2");
  EXPECT_EQ(t.runs[0].exit, ExitOutcome::Succeeded);
  EXPECT_TRUE(t.runs[0].review_closed);
  EXPECT_EQ(t.controls.size(), 2u);
  EXPECT_EQ(projection_text(t),
            R"({"revision":1,"status":"Completed","authorizations":2,"runs":2,"submissions":2,"reviews":3,)"
            R"("reopenings":1,"controls":2,"review_candidate":"s2","acceptance":"v3"})");

  // The same steps replayed give an equal task and the same bytes.
  const Task again = replay(life());
  EXPECT_EQ(again, t);
  EXPECT_EQ(projection_text(again), projection_text(t));
}

TEST(TaskCurrentRevision, FreeOnlyWithoutACoveringLiveRun) {
  struct Row {
    const char* name;
    std::function<Task()> make;
    bool free;
  };
  const Row rows[] = {
      {"new", [] { return fresh(); }, true},
      {"dispatched", [] { return dispatched(); }, false},
      {"run exited",
       [] {
         Task t = running();
         EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Failed));
         return t;
       },
       true},
      {"revised past the live run",
       [] {
         Task t = running();
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         return t;
       },
       true},
      {"live run closed by rework",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.review(review("v1", ReviewOutcome::Rework)));
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         return t;
       },
       false},
      {"paused", [] { return paused(fresh()); }, false},
      {"in review", [] { return submitted(); }, false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.make().current_revision_is_free(), row.free) << row.name;
}

TEST(TaskProjectionText, EscapesOnlyWhatJsonNeeds) {
  Task t = fresh();
  t.submissions.push_back(Submission{"s\"\\é\u2028", "r", {}, 1});
  t.review_candidate = "s\"\\é\u2028";
  EXPECT_EQ(projection_text(t),
            "{\"revision\":1,\"status\":\"AwaitingAuthorization\",\"authorizations\":0,\"runs\":0,\"submissions\":1,"
            "\"reviews\":0,\"reopenings\":0,\"controls\":0,\"review_candidate\":\"s\\\"\\\\é\u2028\",\"acceptance\":null}");
}

TEST(DomainIdentity, ParseAndBlank) {
  EXPECT_EQ(identity::parse("").error(), identity::IdentifierError::Empty);
  EXPECT_EQ(identity::parse(" ").error(), identity::IdentifierError::Whitespace);
  EXPECT_EQ(identity::parse(" a\tb ").error(), identity::IdentifierError::ControlCharacter);
  EXPECT_EQ(identity::parse_str("a\u3000b").error(), identity::IdentifierError::Whitespace);
  EXPECT_EQ(identity::parse_str("任务-1_\u200b").value().str(), "任务-1_\u200b");
  EXPECT_EQ(identity::parse(std::string(1'000'000, 'x')).value().str().size(), 1'000'000u);
  for (const char* blank : {"", "   ", "\u3000", "\t\n"}) EXPECT_TRUE(identity::is_blank(blank)) << blank;
  for (const char* text : {" a ", "a\tb"}) EXPECT_FALSE(identity::is_blank(text)) << text;
}

}  // namespace
