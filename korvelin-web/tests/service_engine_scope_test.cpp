// The service's view of an open conversation over a real engine on real
// stores (opened as the launch project is, with the fake agent host): the
// registration, the state view, queued counts, task pages, active turns,
// open questions and the pause, every read refused once the engine is
// closed; and the open-projects map that finds the context by its ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "korvelin-application/service/task_commands.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/engine/testing/fake_native_host.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"
#include "korvelin-vocab/workspace/owner_locks.hpp"
#include "korvelin-web/service/engine_scope.hpp"
#include "korvelin-web/service/open_projects.hpp"
#include "korvelin-web/tests/service_fakes.hpp"

namespace korvelin::web::service {
namespace {

namespace engine = collab::engine;
namespace lab_state = collab::lab_state;
using Kind = vocab::CollaborationErrorKind;

class EngineScopeTest : public ::testing::Test {
 public:
  void SetUp() override {
    namespace stdfs = std::filesystem;
    const stdfs::path workspace = dir_.path() / "my project";
    const stdfs::path private_dir = dir_.path() / "private";
    stdfs::create_directories(workspace);
    stdfs::create_directories(private_dir);
    auto owner = vocab::workspace::acquire_owner_locks(workspace, private_dir, "proj", dir_.path() / "locks");
    ASSERT_TRUE(owner.has_value());
    auto opened = engine::Engine::open_for_launch(*owner, "my project", "user-token",
                                                  std::make_unique<engine::testing::FakeNativeHost>(),
                                                  "http://127.0.0.1:9/api/bridge/v1",
                                                  engine::EngineEnvironment{nullptr, nullptr, dir_.path() / "locks"});
    ASSERT_TRUE(opened.has_value()) << opened.error().code();
    scope_.emplace(std::move(*opened));
    e().principals->register_principal("coordinator-key", {"proj", "lab-channel", domain::role::Coordinator{"c1"}});
  }

  EngineScope& scope() { return *scope_; }
  engine::Engine& e() { return scope_->engine(); }

  void seed(const std::function<void(lab_state::LabState&)>& edit) {
    ASSERT_TRUE(collab::store::execute_command<void>(*e().collab, "seed-" + std::to_string(++seeds_), std::nullopt,
                                                     std::string("[null,\"seed\"]"),
                                                     [&](lab_state::LabState& state) -> collab::store::StoreResult<void> {
                                                       edit(state);
                                                       return {};
                                                     }));
  }
  void create_task(const std::string& id) {
    const auto done = application::execute_command(
        *e().task_app, "coordinator-key",
        application::TaskCommandRequest{"c-" + id, id, 0,
                                        domain::command::Create{"c1", {"Goal", "Scope", {"a report"}, {"ok"}, std::nullopt}}});
    ASSERT_TRUE(done.has_value()) << vocab::application_error_text(done.error());
  }
  void turn(const std::string& id, lab_state::ChatTurnState state, bool active) {
    lab_state::ChatTurn record;
    record.id = id;
    record.session_id = "s1";
    record.attempt_id = "a1";
    record.state = state;
    ASSERT_TRUE(e().collab->connection
                    .execute("INSERT INTO turns(id,session,active,record) VALUES(?1,'s1',?2,?3)", id, active ? 1 : 0,
                             json::to_text(record))
                    .has_value());
  }

 private:
  korvelin::test::TempDir dir_;
  std::optional<EngineScope> scope_;
  int seeds_ = 0;
};

TEST_F(EngineScopeTest, RegistrationOfTheLaunchProject) {
  EXPECT_EQ(scope().project_id(), "proj");
  EXPECT_EQ(scope().conversation_id(), "default");
  EXPECT_EQ(scope().conversation_name(), "主要对话");
  EXPECT_EQ(scope().project_name(), "my project");
  EXPECT_EQ(scope().workspace().filename(), "my project");
  EXPECT_EQ(scope().conversation_count(), 1u);
  EXPECT_FALSE(scope().closed());
}

TEST_F(EngineScopeTest, TheStateViewCarriesWhatTheStatusShows) {
  seed([](lab_state::LabState& s) {
    lab_state::AgentInstance instance;
    instance.instance_id = "inst-c";
    instance.version = 1;
    instance.label = "Coordinator";
    instance.runtime = *vocab::AgentRuntime::parse("codex");
    s.instances.emplace("inst-c", instance);
    s.coordinator = lab_state::Coordinator{"inst-c", std::nullopt};
    s.executor_ids = {"inst-c"};
    s.mode = lab_state::ControlMode::Fine;
    s.authorization.max_turns = 7;
    s.authorization.native_config = false;
    s.authorization.model_calls = true;
  });
  const auto view = scope().read_lab_state();
  ASSERT_TRUE(view.has_value());
  EXPECT_FALSE(view->paused);
  EXPECT_TRUE(view->fine_mode);
  EXPECT_EQ(view->max_turns, 7u);
  EXPECT_TRUE(view->model_calls);
  EXPECT_FALSE(view->native_config);
  ASSERT_TRUE(view->coordinator.has_value());
  EXPECT_EQ(view->coordinator->instance_id, "inst-c");
  EXPECT_FALSE(view->coordinator->session_id.has_value());
  EXPECT_EQ(view->instances.at("inst-c")["label"], "Coordinator");
  EXPECT_EQ(view->executor_ids, std::vector<std::string>{"inst-c"});
  EXPECT_TRUE(view->approvals.empty());
  EXPECT_TRUE(view->recovery_confirmations.empty());
}

TEST_F(EngineScopeTest, CountsTasksTurnsAndQuestions) {
  create_task("t2");
  create_task("t1");
  const auto first = scope().page_task_ids(std::nullopt, 1);
  ASSERT_TRUE(first.has_value());
  ASSERT_EQ(first->tasks.size(), 1u);
  EXPECT_EQ(first->tasks[0].task_id, "t1");
  EXPECT_EQ(first->tasks[0].revision, 1u);
  EXPECT_FALSE(first->tasks[0].finished);
  ASSERT_EQ(first->next_cursor, std::optional<std::string>("t1"));
  const auto second = scope().page_task_ids(first->next_cursor, 1);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->tasks.size(), 1u);
  EXPECT_EQ(second->tasks[0].task_id, "t2");
  EXPECT_FALSE(second->next_cursor.has_value());

  turn("turn-1", lab_state::ChatTurnState::running, true);
  turn("turn-2", lab_state::ChatTurnState::reconcile, true);
  turn("turn-3", lab_state::ChatTurnState::completed, false);
  EXPECT_EQ(scope().active_turn_states(), (std::vector<std::string>{"running", "reconcile"}));

  seed([](lab_state::LabState& s) {
    lab_state::Question open;
    open.id = "q1";
    open.instance_id = "inst-c";
    open.question = "Which one?";
    lab_state::Question answered = open;
    answered.id = "q2";
    answered.answer = "this";
    s.questions.emplace("q1", open);
    s.questions.emplace("q2", answered);
  });
  EXPECT_EQ(scope().open_question_count(), 1u);
  EXPECT_EQ(scope().recovery_item_count(), 0u);
  const auto queued = scope().queued_counts_by_target();
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(queued->pending + queued->retired + queued->last_user, 0u);
}

TEST_F(EngineScopeTest, ThePauseGoesToTheEngine) {
  ASSERT_TRUE(scope().record_service_pause());
  EXPECT_TRUE(e().stopping);
  ASSERT_TRUE(scope().pause_for_service());
  const auto view = scope().read_lab_state();
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->paused);
  EXPECT_EQ(scope().service_pause_status(), false);
}

TEST_F(EngineScopeTest, AClosedEngineAnswersNotFound) {
  ASSERT_TRUE(engine::close(e()));
  EXPECT_TRUE(scope().closed());
  EXPECT_EQ(scope().read_lab_state().error(), Kind::NotFound);
  EXPECT_EQ(scope().queued_counts_by_target().error(), Kind::NotFound);
  EXPECT_EQ(scope().page_task_ids(std::nullopt, 256).error(), vocab::ApplicationError::NotFound);
  EXPECT_EQ(scope().active_turn_states().error(), Kind::NotFound);
  EXPECT_EQ(scope().open_question_count().error(), Kind::NotFound);
  EXPECT_EQ(scope().recovery_item_count().error(), Kind::NotFound);
  EXPECT_EQ(scope().record_service_pause().error(), Kind::NotFound);
  EXPECT_EQ(scope().service_pause_status().error(), Kind::NotFound);
}

TEST(OpenProjectsTest, FindsTheLaunchContextByItsIds) {
  ScopeContext context;
  context.store_permits = exec::AsyncSemaphore::create(exec::kStoreWorkPermits);
  OpenProjects projects(OpenProjects::Entry{"proj", "default", context});
  const auto found = projects.find_context("proj", "default");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->store_permits, context.store_permits);
  EXPECT_FALSE(projects.find_context("proj", "kv-c-other").value().has_value());
  EXPECT_FALSE(projects.find_context("other", "default").value().has_value());
  const auto all = projects.all_contexts();
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().store_permits, context.store_permits);

  const auto seen = projects.pump_wake().counter();
  projects.close_for_shutdown();
  EXPECT_TRUE(projects.opening_stopped());
  EXPECT_NE(projects.pump_wake().counter(), seen);
}

// A view without a map of its own finds the context by asking the engines.
TEST(OpenProjectsTest, TheDefaultLookUpAsksEachEngine) {
  korvelin::test::FakeProjects projects;
  const auto first = korvelin::test::make_scope("p1");
  const auto second = korvelin::test::make_scope("p2", "kv-c-1");
  projects.contexts = {first.context, second.context};
  const auto found = projects.find_context("p2", "kv-c-1");
  ASSERT_TRUE(found.has_value() && found->has_value());
  EXPECT_EQ((*found)->engine, second.context.engine);
  EXPECT_FALSE(projects.find_context("p2", "default").value().has_value());
  projects.contexts_fail = true;
  EXPECT_FALSE(projects.find_context("p1", "default").has_value());
}

}  // namespace
}  // namespace korvelin::web::service
