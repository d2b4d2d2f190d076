// Material inputs through the application service on a real lab.sqlite: a
// task revision's inputs replaced while the revision is free, carried into
// its run at dispatch, then delivered and adopted turn by turn; only adopted
// inputs may be cited by the run's executor.
#include "korvelin-application/service/material_input_commands.hpp"
#include "korvelin-application/service/material_versions.hpp"
#include "korvelin-application/sqlite/material_inputs.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

namespace src = material_source;
using materials::set_task_material_inputs;
using materials::update_run_material_inputs;
using Refs = std::vector<MaterialRef>;

std::string text_of(Kind kind) { return vocab::application_error_text(ApplicationError(kind)); }

MaterialDraft draft(std::string title, std::optional<MaterialOrigin> origin = std::nullopt, Refs inputs = {}) {
  return MaterialDraft{std::move(title), "notes", {}, "", std::move(origin), std::move(inputs), src::Markdown{"x"}};
}

materials::MaterialContent content() {
  return {MaterialContentView{"text/markdown", "1", std::nullopt, std::nullopt, std::nullopt, "x", "x"}, std::nullopt,
          std::nullopt};
}

class MaterialInputs : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    for (const char* id : {"spec", "data"}) {
      ASSERT_TRUE(ok(materials::create_material_version(service(), kUser, std::string("mk-") + id, id, std::nullopt,
                                                        draft(id), content(), 1)));
    }
    ASSERT_TRUE(ok(run("c-create", 0, cmd::Create{"coord-1", requirements()})));
  }
  Result<TaskMaterials> set(std::string id, std::uint64_t task_version, std::uint64_t inputs_version, Refs refs,
                            std::string_view key = kCoordinator) {
    return set_task_material_inputs(service(), key, id, "t1", task_version, inputs_version, std::move(refs));
  }
  Result<MaterialInputGroup> update(std::string turn, std::optional<Refs> refs, std::string_view key = kWorker,
                                    std::uint32_t revision = 1) {
    return update_run_material_inputs(service(), key, "t1", "r1", revision, turn, refs);
  }
  // Inputs spec and data on revision 1, then r1 dispatched with them.
  void dispatched_with_inputs() {
    ASSERT_TRUE(ok(set("in-1", 1, 0, {{"spec", "1"}, {"data", "1"}})));
    ASSERT_TRUE(ok(run("c-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}})));
    ASSERT_TRUE(ok(run("c-dispatch", 2, cmd::Dispatch{"r1", "a1", std::nullopt})));
  }
  std::string rows() {
    auto inputs = c().query_all<std::string>("SELECT version||':'||refs FROM task_material_inputs ORDER BY rowid");
    auto groups = c().query_all<std::string>("SELECT record FROM run_material_input_groups ORDER BY rowid");
    std::string text = "journal=" + std::to_string(count("material_commands")) + ";";
    for (const auto& row : inputs.value()) text += row + ";";
    for (const auto& row : groups.value()) text += row + ";";
    return text;
  }
};

TEST_F(MaterialInputs, SettingInputsRaisesTheirVersionAndAnswersTheTasksMaterials) {
  const auto first = set("in-1", 1, 0, {{"spec", "1"}});
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->task_id, "t1");
  EXPECT_EQ(first->task_version, "1");
  EXPECT_EQ(first->revision, 1u);
  EXPECT_EQ(first->version, "1");
  ASSERT_EQ(first->inputs.size(), 1u);
  EXPECT_EQ(first->inputs[0].material_id, "spec");
  EXPECT_TRUE(first->editable);
  EXPECT_EQ(first->edit_blocker, std::nullopt);

  EXPECT_EQ(error_of(set("in-2", 1, 0, {{"data", "1"}})), text_of(Kind::VersionConflict));
  EXPECT_EQ(error_of(set("in-3", 2, 1, {{"data", "1"}})), text_of(Kind::VersionConflict));
  const auto second = set("in-4", 1, 1, {{"data", "1"}, {"spec", "1"}}, kUser);
  ASSERT_TRUE(ok(second));
  EXPECT_EQ(second->version, "2");
  EXPECT_EQ(second->inputs.size(), 2u);
  // The task itself does not change.
  EXPECT_EQ(version(), 1u);

  // The first command id answers its first view, even after the change.
  const std::string before = rows();
  EXPECT_EQ(set("in-1", 1, 0, {{"spec", "1"}}).value(), *first);
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(error_of(set("in-1", 1, 0, {{"data", "1"}})), text_of(Kind::IdempotencyConflict));
  EXPECT_EQ(c().query_one<std::string>("SELECT request FROM material_commands WHERE id='in-1'").value(),
            R"(["t1",1,0,[{"material_id":"spec","version":"1"}],)"
            R"({"project":"project-1","subject":"lab-channel","role":{"Coordinator":{"instance":"coord-1"}}}])");
}

TEST_F(MaterialInputs, RefusedSelectionsChangeNothing) {
  registry_->register_principal("coordinator-coord-2", principal(role::Coordinator{"coord-2"}));
  Refs too_many;
  for (int i = 0; i < 101; ++i) too_many.push_back({"m" + std::to_string(i), "1"});
  const std::string before = rows();
  struct Case {
    std::string name;
    Result<TaskMaterials> result;
    Kind expected;
  };
  const Case cases[] = {
      {"101 references", set("x1", 1, 0, too_many), Kind::InvalidInput},
      {"a reference twice", set("x2", 1, 0, {{"spec", "1"}, {"spec", "1"}}), Kind::InvalidInput},
      {"a version that is not canonical", set("x3", 1, 0, {{"spec", "01"}}), Kind::InvalidInput},
      {"a command id that is not an id", set("x 4", 1, 0, {}), Kind::InvalidInput},
      {"a missing version", set("x5", 1, 0, {{"spec", "2"}}), Kind::NotFound},
      {"another task's coordinator", set("x6", 1, 0, {}, "coordinator-coord-2"), Kind::Forbidden},
      {"an executor", set("x7", 1, 0, {}, kWorker), Kind::Forbidden},
      {"an unknown task", set_task_material_inputs(service(), kUser, "x8", "t9", 1, 0, {}), Kind::NotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.result), text_of(c.expected)) << c.name;
  EXPECT_EQ(rows(), before);
}

TEST_F(MaterialInputs, InputsAreFixedOnceTheRevisionIsNoLongerFree) {
  ASSERT_TRUE(ok(run("c-auth", 1, cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}})));
  EXPECT_EQ(error_of(set("pending", 2, 0, {})), text_of(Kind::InvalidTransition));  // PendingExecution
  ASSERT_TRUE(ok(run("c-dispatch", 2, cmd::Dispatch{"r1", "a1", std::nullopt})));
  EXPECT_EQ(error_of(set("running", 3, 0, {})), text_of(Kind::InvalidTransition));  // Running
  ASSERT_TRUE(ok(run("c-pause", 3, cmd::Pause{"wait"})));
  EXPECT_EQ(error_of(set("paused", 4, 0, {})), text_of(Kind::InvalidTransition));
  ASSERT_TRUE(ok(run("c-cancel", 4, cmd::Cancel{"stop"})));
  EXPECT_EQ(error_of(set("cancelled", 5, 0, {}, kUser)), text_of(Kind::InvalidTransition));
  const auto view = sqlite::check_task_material_inputs(c(), kProject, "t1");
  ASSERT_TRUE(ok(view));
  EXPECT_FALSE(view->editable);
  EXPECT_EQ(view->edit_blocker, std::optional<std::string>(kInputsFrozenText));
}

TEST_F(MaterialInputs, InputsAreFixedWhileARunningRunIsClosedForReview) {
  // r1 submits revision 1 and the coordinator asks for rework: the task
  // awaits authorization again, but r1 is still running, closed for review.
  dispatched_with_inputs();
  for (const auto& [id, kind, key] : {std::tuple{"f-delivery", domain::FactKind{fk::Delivery{}}, kRuntime},
                                      std::tuple{"f-started", domain::FactKind{fk::Started{}}, kRuntime},
                                      std::tuple{"f-adopted", domain::FactKind{fk::Adoption{"a1"}}, kRuntime},
                                      std::tuple{"f-submitted",
                                                 domain::FactKind{fk::Submitted{
                                                     domain::Submission{"s1", "done", {}, {}, {}, {}}}},
                                                 kWorker}}) {
    ASSERT_TRUE(ok(run(id, std::nullopt, fact(kind), key))) << id;
  }
  const domain::Review rework{"v1", "s1", 1, domain::ReviewOutcome::Rework, "not yet",
                              {{0, domain::Verdict::NotSatisfied, {{domain::EvidenceSource::LabObservation, "seen"}}}}};
  ASSERT_TRUE(ok(run("c-review", version(), rework)));
  auto loaded = sqlite::load_task(service().store, "t1");
  ASSERT_TRUE(ok(loaded));
  ASSERT_EQ(loaded->task.status(), domain::task::TaskStatus::AwaitingAuthorization);
  ASSERT_TRUE(loaded->task.find_run("r1")->review_closed);
  ASSERT_TRUE(loaded->task.find_run("r1")->live());

  const std::string before = rows();
  EXPECT_EQ(error_of(set("closed", version(), 1, {{"data", "1"}})), text_of(Kind::InvalidTransition));
  // A new revision leaves r1 behind on revision 1; being closed for review
  // alone still holds the inputs.
  ASSERT_TRUE(ok(run("c-revise", version(), cmd::Revise{1, requirements(), "sharper goal"})));
  EXPECT_EQ(error_of(set("closed-2", version(), 0, {{"data", "1"}})), text_of(Kind::InvalidTransition));
  EXPECT_EQ(error_of(set("closed-3", version(), 0, {{"data", "1"}}, kUser)), text_of(Kind::InvalidTransition));
  EXPECT_EQ(rows(), before);
  const auto view = sqlite::check_task_material_inputs(c(), kProject, "t1");
  ASSERT_TRUE(ok(view));
  EXPECT_FALSE(view->editable);
  EXPECT_EQ(view->edit_blocker, std::optional<std::string>(kInputsFrozenText));

  // Once r1 has exited it no longer holds them.
  ASSERT_TRUE(ok(run("f-exited", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Succeeded}), kRuntime)));
  const auto freed = set("freed", version(), 0, {{"data", "1"}});
  ASSERT_TRUE(ok(freed));
  EXPECT_EQ(freed->revision, 2u);
  EXPECT_EQ(freed->version, "1");
  EXPECT_TRUE(freed->editable);
}

TEST_F(MaterialInputs, ARunReceivesItsRevisionsInputsThenDeliveryAndAdoptionTurns) {
  dispatched_with_inputs();
  // Nothing delivered yet: nothing can be adopted.
  EXPECT_EQ(error_of(update("turn-0", Refs{{"spec", "1"}})), text_of(Kind::Forbidden));

  const auto delivered = update("turn-1", std::nullopt);
  ASSERT_TRUE(ok(delivered));
  EXPECT_EQ(delivered->delivered_turn_id, std::optional<std::string>("turn-1"));
  ASSERT_EQ(delivered->inputs.size(), 2u);
  for (const MaterialInput& input : delivered->inputs) {
    EXPECT_EQ(input.delivered_turn_id, std::optional<std::string>("turn-1"));
    EXPECT_EQ(input.adopted_turn_id, std::nullopt);
  }
  // Delivering again keeps the first turn.
  EXPECT_EQ(update("turn-2", std::nullopt)->delivered_turn_id, std::optional<std::string>("turn-1"));

  const auto adopted = update("turn-3", Refs{{"spec", "1"}});
  ASSERT_TRUE(ok(adopted));
  EXPECT_EQ(adopted->inputs[0].adopted_turn_id, std::optional<std::string>("turn-3"));
  EXPECT_EQ(adopted->inputs[1].adopted_turn_id, std::nullopt);
  EXPECT_FALSE(adopted->revision_adopted);  // the dispatched revision alone does not count
  EXPECT_EQ(update("turn-4", Refs{{"spec", "1"}})->inputs[0].adopted_turn_id, std::optional<std::string>("turn-3"));
  EXPECT_EQ(error_of(update("turn-5", Refs{{"spec", "2"}})), text_of(Kind::Forbidden));

  // The executor may cite the adopted input, not the merely delivered one.
  const MaterialOrigin origin{"t1", "r1", 1};
  EXPECT_TRUE(ok(materials::create_material_version(service(), kWorker, "out-1", "out", std::nullopt,
                                                    draft("out", origin, {{"spec", "1"}}), content(), 2)));
  EXPECT_EQ(error_of(materials::create_material_version(service(), kWorker, "out-2", "out-2", std::nullopt,
                                                        draft("out", origin, {{"data", "1"}}), content(), 3)),
            text_of(Kind::Forbidden));
}

TEST_F(MaterialInputs, OnlyTheRunsExecutorMarksItsLiveRunAtItsRevision) {
  dispatched_with_inputs();
  registry_->register_principal("worker-w2", principal(role::Instance{"w2"}));
  const std::string before = rows();
  EXPECT_EQ(error_of(update("t", std::nullopt, kCoordinator)), text_of(Kind::Forbidden));
  EXPECT_EQ(error_of(update("t", std::nullopt, "worker-w2")), text_of(Kind::Forbidden));
  EXPECT_EQ(error_of(update("t", std::nullopt, kWorker, 2)), text_of(Kind::Forbidden));
  EXPECT_EQ(error_of(update_run_material_inputs(service(), kWorker, "t1", "r9", 1, "t", std::nullopt)),
            text_of(Kind::NotFound));
  EXPECT_EQ(error_of(update("bad turn", std::nullopt)), text_of(Kind::InvalidInput));
  EXPECT_EQ(rows(), before);
}

TEST_F(MaterialInputs, ARevisionWithoutGroupIsNotFoundForDeliveryForbiddenForAdoptionAndQuietForTheEngine) {
  dispatched_with_inputs();
  // As a store written before runs kept input groups.
  ASSERT_TRUE(c().execute("DELETE FROM run_material_input_groups").has_value());
  const std::string before = rows();
  EXPECT_EQ(error_of(update("turn-1", std::nullopt)), text_of(Kind::NotFound));
  EXPECT_EQ(error_of(update("turn-1", Refs{{"spec", "1"}})), text_of(Kind::Forbidden));
  EXPECT_TRUE(ok(materials::rewrite_run_material_input_group(service(), "t1", "r1", 1, "turn-1")));
  EXPECT_EQ(rows(), before);
}

TEST_F(MaterialInputs, TheEnginesDeliveryMarkKeepsEarlierTurns) {
  dispatched_with_inputs();
  ASSERT_TRUE(ok(materials::rewrite_run_material_input_group(service(), "t1", "r1", 1, "turn-1")));
  ASSERT_TRUE(ok(materials::rewrite_run_material_input_group(service(), "t1", "r1", 1, "turn-2")));
  const auto group = sqlite::read_run_material_input_group(c(), "t1", "r1", 1);
  ASSERT_TRUE(ok(group));
  ASSERT_TRUE(group->has_value());
  EXPECT_EQ((*group)->delivered_turn_id, std::optional<std::string>("turn-1"));
  EXPECT_EQ((*group)->inputs[1].delivered_turn_id, std::optional<std::string>("turn-1"));
}

}  // namespace
}  // namespace korvelin::application::testing
