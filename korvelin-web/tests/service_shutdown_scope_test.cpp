#include <gtest/gtest.h>

#include <cstdio>

#include "korvelin-support/json/value.hpp"
#include "korvelin-web/service/service_runtime.hpp"
#include "korvelin-web/tests/service_fakes.hpp"

namespace {

using namespace korvelin::web;
using namespace korvelin::web::service;
using korvelin::test::FakeEngine;
using korvelin::test::FakeScope;
using korvelin::test::make_scope;
namespace json = korvelin::json;
using korvelin::vocab::CollaborationErrorKind;

TaskScope task(int n, bool finished = false) {
  char id[16];
  std::snprintf(id, sizeof id, "task-%04d", n);
  return TaskScope{id, 1, {}, {}, finished};
}

TEST(ShutdownScope, NoOpenProjectStillCountsServiceChecks) {
  readiness::ReadinessRegistry registry;
  ASSERT_TRUE(registry.add_probe("service-check-1", readiness::ProbeEntry{"", "", "service-check-1"}));
  auto view = service_runtime::collect({}, registry);
  ASSERT_TRUE(view);
  EXPECT_TRUE(view->entries.empty());
  EXPECT_EQ(json::dump(view->work_summary), R"({"projects":[],"service_checks_active":1})");
}

TEST(ShutdownScope, OneConversationInFull) {
  readiness::ReadinessRegistry registry;
  FakeScope scope = make_scope("p1", "c1");
  FakeEngine& engine = *scope.engine;
  engine.lab.paused = true;
  engine.lab.fine_mode = true;
  engine.lab.max_turns = 12;
  engine.lab.model_calls = true;
  engine.lab.coordinator = LabStateView::Coordinator{"inst-1", std::nullopt};
  engine.lab.instances["inst-1"] = json::Value{{"instance_id", "inst-1"}, {"version", 3}};
  engine.lab.executor_ids = {"inst-2", "inst-1"};
  engine.lab.approvals["a1"] = {std::nullopt, true};
  engine.lab.approvals["a2"] = {false, false};
  engine.lab.session_recoveries = {"r1"};
  engine.queued = {4, 1, 17};
  engine.tasks = {TaskScope{"t1", 3, {"auth-1"}, {{"run-1", true}}, false}, TaskScope{"t2", 1, {}, {}, true}};
  engine.turns = {"running", "reconcile", "writing"};
  engine.questions = 2;
  engine.recoveries = 1;
  ASSERT_TRUE(registry.add_probe("readiness-control-1", readiness::ProbeEntry{"p1", "c1", "inst-2"}));
  registry.add_closing(readiness::ClosingEntry{"p1", "c1", "inst-3"});
  registry.add_closing(readiness::ClosingEntry{"p1", "other", "inst-3"});

  auto view = service_runtime::collect({scope.context}, registry);
  ASSERT_TRUE(view) << static_cast<int>(view.error().kind());
  ASSERT_EQ(view->entries.size(), 1u);
  ScopeEntry expected{"p1", "c1", "对话 c1", "Project p1", "/work/p1", "paused", 2, 4, 1, 1, 2, 1, 1, 1, true};
  EXPECT_EQ(view->entries[0], expected);
  EXPECT_EQ(json::dump(view->work_summary),
            R"({"projects":[{"approvals":[["a1",null],["a2",false]],"control":"paused","conversation":"c1",)"
            R"("conversation_count":1,"coordinator":{"instance_id":"inst-1","session_id":null},)"
            R"("executors":["inst-2","inst-1"],"instances":{"inst-1":{"instance_id":"inst-1","version":3}},)"
            R"("last_user":17,"max_turns":12,"mode":"fine","model_calls":true,"native_config":false,"project":"p1",)"
            R"("readiness_active":1,"readiness_closing":1,"recoveries":["r1"],"recovery_confirmations":[],)"
            R"("tasks":[{"authorizations":["auth-1"],"revision":3,"runs":[["run-1",true]],"task":"t1"},)"
            R"({"authorizations":[],"revision":1,"runs":[],"task":"t2"}]}],"service_checks_active":0})");
}

// 600 tasks are read in pages of 256, 256 and 88; finished ones are listed
// but not counted as pending.
TEST(ShutdownScope, TasksAreReadInPages) {
  readiness::ReadinessRegistry registry;
  FakeScope scope = make_scope("p1");
  for (int n = 0; n < 600; ++n) scope.engine->tasks.push_back(task(n, n % 3 == 0));
  auto view = service_runtime::collect({scope.context}, registry);
  ASSERT_TRUE(view);
  EXPECT_EQ(scope.engine->page_calls, 3);
  EXPECT_EQ(view->entries[0].pending_tasks, 400u);
  const auto& tasks = view->work_summary["projects"][0]["tasks"];
  ASSERT_EQ(tasks.size(), 600u);
  EXPECT_EQ(tasks[599]["task"], "task-0599");
  EXPECT_TRUE(view->work_summary["projects"][0]["coordinator"].is_null());
}

TEST(ShutdownScope, ARevisionChangeChangesTheSummary) {
  readiness::ReadinessRegistry registry;
  FakeScope scope = make_scope("p1");
  scope.engine->tasks = {task(1)};
  auto first = service_runtime::collect({scope.context}, registry);
  scope.engine->tasks[0].revision = 2;
  auto second = service_runtime::collect({scope.context}, registry);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->entries, second->entries);
  EXPECT_FALSE(json::strict_equal(first->work_summary, second->work_summary));
}

// Any failing conversation fails the whole view; nothing partial is answered.
TEST(ShutdownScope, Failures) {
  struct Case {
    const char* name;
    std::function<void(FakeScope&)> break_it;
    ServiceError answer;
  };
  const Case cases[] = {
      {"poisoned engine lock", [](FakeScope& s) { s.context.engine->poison(); }, ServiceError::Storage},
      {"closed engine", [](FakeScope& s) { s.engine->is_closed = true; },
       ServiceError::collaboration(CollaborationErrorKind::NotFound)},
      {"unreadable state", [](FakeScope& s) { s.engine->lab_error = CollaborationErrorKind::CorruptStore; },
       ServiceError::collaboration(CollaborationErrorKind::CorruptStore)},
      {"task store", [](FakeScope& s) { s.engine->task_error = korvelin::vocab::ApplicationError::Busy; },
       ServiceError::application(korvelin::vocab::ApplicationError::Busy)},
      {"cursor that is no identifier",
       [](FakeScope& s) {
         for (int n = 0; n < 256; ++n) s.engine->tasks.push_back(task(n));
         s.engine->tasks[255].task_id = "task 0255";
         s.engine->tasks.push_back(task(999));
       },
       ServiceError::InvalidRequest},
  };
  for (const Case& c : cases) {
    readiness::ReadinessRegistry registry;
    FakeScope good = make_scope("p0");
    FakeScope bad = make_scope("p1");
    c.break_it(bad);
    auto view = service_runtime::collect({good.context, bad.context}, registry);
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(view.error(), c.answer) << c.name;
  }
  readiness::ReadinessRegistry poisoned;
  poisoned.poison_for_test();
  FakeScope scope = make_scope("p1");
  EXPECT_EQ(service_runtime::collect({scope.context}, poisoned).error(), ServiceError::Storage);
}

}  // namespace
