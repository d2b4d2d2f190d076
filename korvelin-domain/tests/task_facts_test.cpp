#include "korvelin-domain/task_projection.hpp"
#include "korvelin-domain/tests/task_fixture.hpp"

namespace {
using korvelin::domain::Assessment;
using korvelin::domain::EvidenceSource;
using korvelin::domain::ExecutionTarget;
using korvelin::domain::ExitOutcome;
using korvelin::domain::ReopenDestination;
using korvelin::domain::ReviewOutcome;
using korvelin::domain::SubmissionOutcome;
using korvelin::domain::Verdict;
namespace execution_target = korvelin::domain::execution_target;
using namespace korvelin::domain::task;
using namespace korvelin::domain::task::testing;
using E = TaskError;

TaskResult<void> as_void(const TaskResult<std::uint32_t>& r) {
  if (!r) return std::unexpected(r.error());
  return {};
}

Task withdrawn() {
  Task t = dispatched();
  EXPECT_TRUE(t.withdraw_run("r1", "k", std::nullopt, "why", 1));
  return t;
}

TEST(TaskRequirements, RefuseInOrder) {
  struct Row {
    Requirements input;
    TaskError expected;
  };
  const Row rows[] = {
      {{" ", "s", {}, {}}, E::blank_text(TextField::Goal)},
      {{"g", "", {"d"}, {"c"}}, E::blank_text(TextField::WorkScope)},
      {{"g", "s", {}, {}}, E::MissingDeliverables},
      {{"g", "s", {"d"}, {}}, E::MissingCriteria},
      {{"g", "s", {" "}, {"\u3000"}}, E::blank_text(TextField::Deliverable)},
      {{"g", "s", {"d"}, {"c", "\t\n"}}, E::blank_text(TextField::Criterion)},
  };
  for (const Row& row : rows) {
    const auto got = Requirements::create(row.input.goal, row.input.work_scope, row.input.deliverables,
                                          row.input.acceptance_criteria);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), row.expected) << got.error().name();
  }
  EXPECT_TRUE(Requirements::create("g", "s", {"d"}, {"a\tb"}));  // inner tab is not blank
}

TEST(TaskCreate, StartsAwaitingAuthorization) {
  const Task t = fresh("c1");
  EXPECT_EQ(t.status(), TaskStatus::AwaitingAuthorization);
  EXPECT_EQ(t.current_revision(), 1u);
  EXPECT_EQ(t.current_candidate(), nullptr);
  EXPECT_EQ(t.revisions.size(), 1u);
  EXPECT_EQ(t.revisions[0].reason, std::nullopt);
  EXPECT_TRUE(t.authorizations.empty() && t.runs.empty() && t.controls.empty());
  EXPECT_TRUE(t.current_revision_is_free());
}

TEST(TaskFacts, RefusalsAndRepeats) {
  expect_refusals({
      {"delivery of unknown run", [] { return dispatched(); }, [](Task& t) { return t.record_delivery("rx"); },
       E::UnknownRun},
      {"delivery of withdrawn run", withdrawn, [](Task& t) { return t.record_delivery("r1"); },
       E::ConflictingObservation},
      {"start of withdrawn run", withdrawn, [](Task& t) { return t.record_started("r1"); },
       E::ConflictingObservation},
      {"adoption of withdrawn run", withdrawn, [](Task& t) { return t.record_adoption("r1", "a1"); },
       E::ConflictingObservation},
      {"adoption of unknown authorization", [] { return dispatched(); },
       [](Task& t) { return t.record_adoption("r1", "ax"); }, E::UnknownAuthorization},
      {"adoption of a revoked authorization",
       [] {
         Task t = dispatched();
         t.authorizations.push_back(Authorization{"a2", "i1", execution_target::NewRun{}, 1, {}, CommandReason{"k", "x"}});
         return t;
       },
       [](Task& t) { return t.record_adoption("r1", "a2"); }, E::AuthorizationAlreadyUsed},
      {"adoption of another run's new-run authorization",
       [] {
         Task t = dispatched();
         t.authorizations.push_back(Authorization{"a2", "i1", execution_target::NewRun{}, 1, {}, {}});
         return t;
       },
       [](Task& t) { return t.record_adoption("r1", "a2"); }, E::AuthorizationTargetMismatch},
      {"adoption of an existing-run authorization for another run",
       [] {
         Task t = dispatched();
         t.authorizations.push_back(Authorization{"a2", "i1", execution_target::ExistingRun{"r9"}, 1, {}, {}});
         return t;
       },
       [](Task& t) { return t.record_adoption("r1", "a2"); }, E::AuthorizationTargetMismatch},
      {"other exit outcome",
       [] {
         Task t = running();
         EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Succeeded));
         return t;
       },
       [](Task& t) { return t.record_exit("r1", ExitOutcome::Failed); }, E::ConflictingObservation},
      {"exit of withdrawn run", withdrawn, [](Task& t) { return t.record_exit("r1", ExitOutcome::Failed); },
       E::ConflictingObservation},
  });

  Task t = running();
  const Task before = t;
  ASSERT_TRUE(t.record_started("r1"));
  ASSERT_TRUE(t.record_delivery("r1"));
  ASSERT_TRUE(t.record_adoption("r1", "a1"));
  EXPECT_EQ(t, before);  // exact repeats change nothing
  ASSERT_TRUE(t.record_exit("r1", ExitOutcome::Succeeded));
  const Task exited = t;
  ASSERT_TRUE(t.record_exit("r1", ExitOutcome::Succeeded));
  EXPECT_EQ(t, exited);
}

TEST(TaskFacts, StageFollowsTheCurrentRun) {
  Task t = dispatched();
  ASSERT_TRUE(t.record_started("r1"));
  // Not adopted yet: the run covers its dispatched revision, which is current.
  EXPECT_EQ(t.stage, TaskStage::Running);
  ASSERT_TRUE(t.record_exit("r1", ExitOutcome::Failed));
  EXPECT_EQ(t.stage, TaskStage::NeedsAttention);

  // An exit after a current submission leaves the review in place.
  Task s = submitted();
  ASSERT_TRUE(s.record_exit("r1", ExitOutcome::Succeeded));
  EXPECT_EQ(s.stage, TaskStage::AwaitingReview);

  // A paused task keeps recording facts; its status stays Paused.
  Task p = paused(dispatched());
  ASSERT_TRUE(p.record_started("r1"));
  EXPECT_EQ(p.status(), TaskStatus::Paused);
  ASSERT_TRUE(p.resume());
  EXPECT_EQ(p.status(), TaskStatus::Running);
}

TEST(TaskSubmission, RefusesInOrder) {
  EXPECT_EQ(Submission::from_fact(" ", {}, {}, {}).error(), E::blank_text(TextField::SubmissionSummary));
  EXPECT_EQ(Submission::from_fact("s", {"a", ""}, {" "}, {}).error(), E::blank_text(TextField::ArtifactReference));
  EXPECT_EQ(Submission::from_fact("s", {}, {" "}, {""}).error(), E::blank_text(TextField::CheckRecord));
  EXPECT_EQ(Submission::from_fact("s", {}, {}, {"\u00a0"}).error(), E::blank_text(TextField::RemainingWork));
  EXPECT_EQ(Submission::from_fact("s", {}, {}, {})->outcome, SubmissionOutcome::completed);

  expect_refusals({
      {"same id", [] { return submitted(); },
       [](Task& t) { return t.record_submission("s1", "rx", 1, content()); }, E::DuplicateSubmission},
      {"unknown run", [] { return running(); }, [](Task& t) { return t.record_submission("s1", "rx", 1, content()); },
       E::UnknownRun},
      {"not started",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_adoption("r1", "a1"));
         return t;
       },
       [](Task& t) { return t.record_submission("s1", "r1", 1, content()); }, E::RunNotStarted},
      {"dispatched revision never adopted",
       [] {
         Task t = dispatched();
         EXPECT_TRUE(t.record_started("r1"));
         return t;
       },
       [](Task& t) { return t.record_submission("s1", "r1", 1, content()); }, E::RevisionNotAdopted},
  });
}

TEST(TaskSubmission, OlderRevisionIsKeptButNotACandidate) {
  Task t = running();
  ASSERT_TRUE(t.revise(1, requirements(), "more"));
  ASSERT_TRUE(t.record_submission("s1", "r1", 1, content()));
  EXPECT_EQ(t.submissions.size(), 1u);
  EXPECT_EQ(t.review_candidate, std::nullopt);
  EXPECT_EQ(t.stage, TaskStage::AwaitingAuthorization);
  // An exited run may still submit.
  Task u = running();
  ASSERT_TRUE(u.record_exit("r1", ExitOutcome::Succeeded));
  ASSERT_TRUE(u.record_submission("s1", "r1", 1, content()));
  EXPECT_EQ(u.review_candidate, "s1");
  EXPECT_EQ(u.current_candidate()->run_id, "r1");
}

Task three_criteria_submitted(SubmissionContent c = content()) {
  Task t = Task::create("p1", "t1", "c1", requirements(3));
  EXPECT_TRUE(t.authorize("a1", 1, "i1", execution_target::NewRun{}));
  EXPECT_TRUE(t.dispatch("r1", "a1", std::nullopt));
  EXPECT_TRUE(t.record_adoption("r1", "a1"));
  EXPECT_TRUE(t.record_started("r1"));
  EXPECT_TRUE(t.record_submission("s1", "r1", 1, std::move(c)));
  return t;
}

Review accept(std::vector<Assessment> assessments) { return review("v1", ReviewOutcome::Accepted, std::move(assessments)); }

TEST(TaskReview, RefusesInOrder) {
  expect_refusals({
      {"paused", [] { return paused(submitted()); }, [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework)); },
       E::Paused},
      {"cancelled", [] { return cancelled(submitted()); },
       [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework)); }, E::Cancelled},
      {"accepted", [] { return accepted(); }, [](Task& t) { return t.review(review("v2", ReviewOutcome::Rework)); },
       E::Completed},
      {"revision 2 on a task at 3",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         EXPECT_TRUE(t.revise(2, requirements(), "more"));
         return t;
       },
       [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework, {}, "s1", 2)); }, E::StaleRevision},
      {"other coordinator", [] { return submitted("c1"); },
       [](Task& t) {
         Review r = review("v1", ReviewOutcome::Rework);
         r.actor = "c2";
         return t.review(r);
       },
       E::ActorNotAllowed},
      {"same id",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.review(review("v1", ReviewOutcome::NeedsEvidence)));
         return t;
       },
       [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework)); }, E::DuplicateReview},
      {"unknown submission", [] { return submitted(); },
       [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework, {}, "sx")); }, E::UnknownSubmission},
      {"submission not the candidate",
       [] {
         Task t = submitted();
         EXPECT_TRUE(t.record_submission("s2", "r1", 1, content()));
         return t;
       },
       [](Task& t) { return t.review(review("v1", ReviewOutcome::Rework)); }, E::SubmissionNotCurrent},
      {"blank rationale", [] { return submitted(); },
       [](Task& t) {
         Review r = review("v1", ReviewOutcome::Rework);
         r.rationale = " ";
         return t.review(r);
       },
       E::blank_text(TextField::ReviewRationale)},
      {"criterion 3 of three", [] { return three_criteria_submitted(); },
       [](Task& t) { return t.review(accept({satisfied(0), satisfied(1), satisfied(3)})); }, E::UnknownCriterion},
      {"criterion twice", [] { return three_criteria_submitted(); },
       [](Task& t) { return t.review(accept({satisfied(0), satisfied(0)})); }, E::DuplicateCriterion},
      {"no evidence", [] { return three_criteria_submitted(); },
       [](Task& t) { return t.review(accept({Assessment{0, Verdict::Satisfied, {}}})); }, E::MissingEvidence},
      {"blank evidence", [] { return three_criteria_submitted(); },
       [](Task& t) {
         return t.review(accept({Assessment{0, Verdict::Satisfied, {{EvidenceSource::LabObservation, " "}}}}));
       },
       E::blank_text(TextField::Evidence)},
      {"two of three criteria", [] { return three_criteria_submitted(); },
       [](Task& t) { return t.review(accept({satisfied(0), satisfied(1)})); }, E::IncompleteAcceptance},
      {"uncertain verdict", [] { return three_criteria_submitted(); },
       [](Task& t) {
         return t.review(accept({satisfied(0), satisfied(1), Assessment{2, Verdict::Uncertain, {{EvidenceSource::ExecutorReport, "?"}}}}));
       },
       E::IncompleteAcceptance},
      {"blocked work on the executor's word only",
       [] { return three_criteria_submitted(content(SubmissionOutcome::blocked)); },
       [](Task& t) { return t.review(accept({satisfied(0), satisfied(1), satisfied(2)})); }, E::IncompleteAcceptance},
      {"remaining work on the executor's word only",
       [] { return three_criteria_submitted(content(SubmissionOutcome::completed, {"docs"})); },
       [](Task& t) { return t.review(accept({satisfied(0), satisfied(1), satisfied(2)})); }, E::IncompleteAcceptance},
  });
}

TEST(TaskReview, OutcomesMoveTheStage) {
  // Uncertain passes for NeedsEvidence.
  Task t = three_criteria_submitted();
  ASSERT_TRUE(t.review(review("v0", ReviewOutcome::NeedsEvidence,
                              {Assessment{0, Verdict::Uncertain, {{EvidenceSource::ExecutorReport, "?"}}}})));
  EXPECT_EQ(t.stage, TaskStage::AwaitingReview);
  EXPECT_EQ(t.review_candidate, "s1");

  // Blocked work accepted with one independent confirmation anywhere.
  Task b = three_criteria_submitted(content(SubmissionOutcome::blocked));
  ASSERT_TRUE(b.review(accept({satisfied(0), satisfied(1, EvidenceSource::UserConfirmation), satisfied(2)})));
  EXPECT_EQ(b.status(), TaskStatus::Completed);
  EXPECT_EQ(b.acceptance, "v1");
  EXPECT_EQ(b.review_candidate, "s1");

  // Rework closes the run: a new run needs a new authorization.
  Task r = submitted();
  ASSERT_TRUE(r.review(review("v1", ReviewOutcome::Rework)));
  EXPECT_TRUE(r.runs[0].review_closed);
  EXPECT_EQ(r.review_candidate, std::nullopt);
  EXPECT_EQ(r.stage, TaskStage::AwaitingAuthorization);
  EXPECT_EQ(r.dispatch("r2", "a1", RunRetry{"r1", "again"}).error(), E::AuthorizationAlreadyUsed);
}

TEST(TaskReopen, RefusesInOrderAndReturnsToReviewOrRework) {
  expect_refusals({
      {"cancelled", [] { return cancelled(submitted()); },
       [](Task& t) { return t.reopen(std::nullopt, ReopenDestination::Review, "again"); }, E::Cancelled},
      {"paused", [] { return paused(submitted()); },
       [](Task& t) { return t.reopen(std::nullopt, ReopenDestination::Review, "again"); }, E::Paused},
      {"other coordinator", [] { return accepted("c1"); },
       [](Task& t) { return t.reopen("c2", ReopenDestination::Review, "again"); }, E::ActorNotAllowed},
      {"not accepted", [] { return submitted(); },
       [](Task& t) { return t.reopen(std::nullopt, ReopenDestination::Review, "again"); }, E::NotCompleted},
      {"blank reason", [] { return accepted(); },
       [](Task& t) { return t.reopen(std::nullopt, ReopenDestination::Review, ""); },
       E::blank_text(TextField::ReopenReason)},
      {"bound: not accepted", [] { return submitted(); },
       [](Task& t) { return t.reopen_bound(std::nullopt, ReopenDestination::Rework, "x", "", "c9"); },
       E::NotCompleted},
  });

  Task t = accepted("c1");
  ASSERT_TRUE(t.reopen("c1", ReopenDestination::Review, "again"));
  EXPECT_EQ(t.stage, TaskStage::AwaitingReview);
  EXPECT_EQ(t.acceptance, std::nullopt);
  EXPECT_EQ(t.current_candidate()->id, "s1");
  EXPECT_EQ(t.reopenings[0], (Reopening{"v1", "again", "c1", ReopenDestination::Review}));

  // Bound reopening always applies the coordinator change, here to none.
  Task u = accepted("c1");
  ASSERT_TRUE(u.reopen_bound(std::nullopt, ReopenDestination::Rework, "redo", "k", std::nullopt));
  EXPECT_TRUE(u.runs[0].review_closed);
  EXPECT_EQ(u.stage, TaskStage::AwaitingAuthorization);
  EXPECT_EQ(u.coordinator_id, std::nullopt);
  EXPECT_EQ(u.coordinator_history[0], (CoordinatorChange{"k", "redo", "c1", std::nullopt}));
}

TEST(TaskRevise, RefusesInOrder) {
  expect_refusals({
      {"cancelled", [] { return cancelled(fresh()); },
       [](Task& t) { return as_void(t.revise(9, requirements(), "")); }, E::Cancelled},
      {"accepted", [] { return accepted(); },
       [](Task& t) { return as_void(t.revise(9, requirements(), "")); }, E::Completed},
      {"revision 1 at revision 2",
       [] {
         Task t = fresh();
         EXPECT_TRUE(t.revise(1, requirements(), "more"));
         return t;
       },
       [](Task& t) { return as_void(t.revise(1, requirements(), "")); }, E::StaleRevision},
      {"blank reason", [] { return fresh(); },
       [](Task& t) { return as_void(t.revise(1, requirements(), " ")); },
       E::blank_text(TextField::RevisionReason)},
      {"exhausted",
       [] {
         Task t = fresh();
         t.revisions.back().number = UINT32_MAX;
         return t;
       },
       [](Task& t) { return as_void(t.revise(UINT32_MAX, requirements(), "more")); },
       E::RevisionExhausted},
  });
  Task t = paused(submitted());  // a paused task may be revised
  const auto next = t.revise(1, requirements(2), "more");
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, 2u);
  EXPECT_EQ(t.revisions[1].reason, "more");
  EXPECT_EQ(t.review_candidate, std::nullopt);
  EXPECT_EQ(t.stage, TaskStage::AwaitingAuthorization);
}

TEST(TaskControl, PauseResumeCancel) {
  expect_refusals({
      {"pause twice", [] { return paused(fresh()); }, [](Task& t) { return t.pause("again"); }, E::AlreadyPaused},
      {"pause accepted", [] { return accepted(); }, [](Task& t) { return t.pause("x"); }, E::Completed},
      {"pause blank", [] { return fresh(); }, [](Task& t) { return t.pause(" "); },
       E::blank_text(TextField::ControlReason)},
      {"pause cancelled", [] { return cancelled(fresh()); }, [](Task& t) { return t.pause("x"); }, E::Cancelled},
      {"resume active", [] { return fresh(); }, [](Task& t) { return t.resume(); }, E::NotPaused},
      {"resume cancelled", [] { return cancelled(paused(fresh())); }, [](Task& t) { return t.resume(); },
       E::Cancelled},
      {"cancel twice", [] { return cancelled(fresh()); }, [](Task& t) { return t.cancel("x"); }, E::Cancelled},
      {"cancel accepted", [] { return accepted(); }, [](Task& t) { return t.cancel("x"); }, E::Completed},
      {"cancel blank", [] { return fresh(); }, [](Task& t) { return t.cancel(""); },
       E::blank_text(TextField::ControlReason)},
  });
  Task t = paused(running());
  EXPECT_EQ(t.status(), TaskStatus::Paused);
  ASSERT_TRUE(t.resume());
  EXPECT_EQ(t.status(), TaskStatus::Running);
  EXPECT_EQ(t.controls[1], (ControlEntry{std::nullopt, ControlKind::Resume}));
  ASSERT_TRUE(t.cancel("done"));
  EXPECT_EQ(t.status(), TaskStatus::Cancelled);
  // Facts and rebinding still pass after a cancel.
  EXPECT_TRUE(t.record_exit("r1", ExitOutcome::Interrupted));
  EXPECT_TRUE(t.rebind_coordinator("k", "c1", "x"));
  EXPECT_EQ(t.status(), TaskStatus::Cancelled);
}

TEST(TaskProjection, TextForEachStage) {
  struct Row {
    const char* name;
    std::function<Task()> make;
    const char* text;
  };
  const Row rows[] = {
      {"new", [] { return fresh(); },
       R"({"revision":1,"status":"AwaitingAuthorization","authorizations":0,"runs":0,"submissions":0,"reviews":0,)"
       R"("reopenings":0,"controls":0,"review_candidate":null,"acceptance":null})"},
      {"dispatched", [] { return dispatched(); },
       R"({"revision":1,"status":"PendingExecution","authorizations":1,"runs":1,"submissions":0,"reviews":0,)"
       R"("reopenings":0,"controls":0,"review_candidate":null,"acceptance":null})"},
      {"submitted", [] { return submitted(); },
       R"({"revision":1,"status":"AwaitingReview","authorizations":1,"runs":1,"submissions":1,"reviews":0,)"
       R"("reopenings":0,"controls":0,"review_candidate":"s1","acceptance":null})"},
      {"accepted", [] { return accepted(); },
       R"({"revision":1,"status":"Completed","authorizations":1,"runs":1,"submissions":1,"reviews":1,)"
       R"("reopenings":0,"controls":0,"review_candidate":"s1","acceptance":"v1"})"},
      {"reopened to rework",
       [] {
         Task t = accepted();
         EXPECT_TRUE(t.reopen(std::nullopt, ReopenDestination::Rework, "redo"));
         return t;
       },
       R"({"revision":1,"status":"AwaitingAuthorization","authorizations":1,"runs":1,"submissions":1,"reviews":1,)"
       R"("reopenings":1,"controls":0,"review_candidate":null,"acceptance":null})"},
      {"paused running, then resumed and paused",
       [] {
         Task t = paused(running());
         EXPECT_TRUE(t.resume());
         return paused(t);
       },
       R"({"revision":1,"status":"Paused","authorizations":1,"runs":1,"submissions":0,"reviews":0,)"
       R"("reopenings":0,"controls":3,"review_candidate":null,"acceptance":null})"},
      {"cancelled in review", [] { return cancelled(submitted()); },
       R"({"revision":1,"status":"Cancelled","authorizations":1,"runs":1,"submissions":1,"reviews":0,)"
       R"("reopenings":0,"controls":1,"review_candidate":"s1","acceptance":null})"},
      {"candidate naming no submission, quote in an id",
       [] {
         Task t = Task::create("p1", "t1", std::nullopt, requirements());
         t.review_candidate = "gone";
         t.revisions.back().number = 7;
         t.submissions.push_back(Submission{"s\"\\1", "r", {}, 1});
         t.acceptance = "none";
         return t;
       },
       R"({"revision":7,"status":"AwaitingAuthorization","authorizations":0,"runs":0,"submissions":1,"reviews":0,)"
       R"("reopenings":0,"controls":0,"review_candidate":null,"acceptance":null})"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(projection_text(row.make()), row.text);
  }
}

}  // namespace
