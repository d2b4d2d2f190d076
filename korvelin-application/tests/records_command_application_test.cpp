#include "korvelin-application/command_application.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace domain = korvelin::domain;
namespace cmd = korvelin::domain::command;
namespace fk = korvelin::domain::fact_kind;
namespace role = korvelin::domain::role;
using app::ApplicationError;
using app::TaskError;
using app::TextField;
using domain::Command;
using domain::Fact;
using domain::Principal;
using domain::Role;
using domain::task::ControlState;
using domain::task::Task;

Principal as(Role role) { return Principal{"p1", "tester", std::move(role)}; }
const Principal kUser = as(role::User{});
const Principal kCoordinator = as(role::Coordinator{"coord-1"});
const Principal kOtherCoordinator = as(role::Coordinator{"coord-2"});
const Principal kWorker = as(role::Instance{"w1"});
const Principal kRuntime = as(role::Runtime{"t1", "r1", "w1"});
const Principal kSessionRuntime = as(role::SessionRuntime{"s1", "a1", "w1"});
const Principal kDispatcher = as(role::Dispatcher{});

domain::Requirements input_requirements() { return domain::Requirements{"Goal", "Scope", {"D"}, {"C"}, std::nullopt}; }

// A task owned by coord-1 with one authorization (a1, revision 1, w1) and
// one dispatched run r1.
Task dispatched_task() {
  Task task = Task::create("p1", "t1", "coord-1", app::records::requirements_from_input(input_requirements()).value());
  EXPECT_TRUE(task.authorize("a1", 1, "w1", domain::execution_target::NewRun{}));
  EXPECT_TRUE(task.dispatch("r1", "a1", std::nullopt));
  return task;
}

// Authorizes the principal, then applies, as both callers do.
app::Result<void> run(Task& task, const Command& command, const Principal& principal) {
  if (auto allowed = app::records::authorize_principal(principal.role, task, command); !allowed) return allowed;
  return app::records::apply_command(task, command, principal);
}

Fact fact(domain::FactKind kind, std::string run = "r1", std::uint32_t revision = 1, std::string instance = "w1") {
  return Fact{std::move(run), revision, std::move(instance), std::move(kind)};
}

TEST(AuthorizePrincipal, FollowsTheRoleTable) {
  const Task task = dispatched_task();
  const Command pause = cmd::Pause{"why"};
  const Command handoff = cmd::Handoff{"c1", std::nullopt, "why"};
  const Command submitted = fact(fk::Submitted{{"s1", "done", {}, {}, {}, {}}});
  const Command delivery = fact(fk::Delivery{});
  const Command reconcile = cmd::ReconcileFact{"inbox-1"};
  struct Row {
    const char* name;
    const Command& command;
    const Principal& principal;
    bool allowed;
  };
  const Row rows[] = {
      {"user pauses", pause, kUser, true},
      {"owning coordinator pauses", pause, kCoordinator, true},
      {"owning instance role pauses", pause, as(role::Instance{"coord-1"}), true},
      {"other coordinator pauses", pause, kOtherCoordinator, false},
      {"runtime pauses", pause, kRuntime, false},
      {"dispatcher pauses", pause, kDispatcher, false},
      {"user reconciles", reconcile, kUser, true},
      {"user hands off", handoff, kUser, true},
      {"owning coordinator hands off", handoff, kCoordinator, false},
      {"worker submits its own", submitted, kWorker, true},
      {"other coordinator submits its own instance's", submitted, as(role::Coordinator{"w1"}), true},
      {"worker records delivery", delivery, kWorker, false},
      {"runtime records delivery", delivery, kRuntime, true},
      {"runtime of another run", delivery, as(role::Runtime{"t1", "r2", "w1"}), false},
      {"runtime of another task", delivery, as(role::Runtime{"t2", "r1", "w1"}), false},
      {"user records a fact", delivery, kUser, false},
      {"session runtime records a fact", delivery, kSessionRuntime, false},
  };
  for (const Row& row : rows) {
    const auto result = app::records::authorize_principal(row.principal.role, task, row.command);
    EXPECT_EQ(result.has_value(), row.allowed) << row.name;
    if (!row.allowed && !result) {
      EXPECT_EQ(result.error(), ApplicationError::Forbidden) << row.name;
    }
  }
  for (const auto& bound : {Command{cmd::ReopenBound{}}, Command{cmd::RebindCoordinator{}}}) {
    EXPECT_FALSE(app::records::authorize_principal(kCoordinator.role, task, bound));
    EXPECT_TRUE(app::records::authorize_principal(kUser.role, task, bound));
  }
}

TEST(AuthorizePrincipal, CreateByUserOrTheNamedCoordinator) {
  const auto created = [](std::optional<std::string> coordinator) {
    return Task::create("p1", "t9", std::move(coordinator),
                        app::records::requirements_from_input(input_requirements()).value());
  };
  const Command create = cmd::Create{"coord-1", input_requirements()};
  EXPECT_TRUE(app::records::authorize_principal(kUser.role, created(std::nullopt), create));
  EXPECT_TRUE(app::records::authorize_principal(kCoordinator.role, created("coord-1"), create));
  EXPECT_EQ(app::records::authorize_principal(kCoordinator.role, created(std::nullopt), create).error(),
            ApplicationError::Forbidden);
  EXPECT_EQ(app::records::authorize_principal(kOtherCoordinator.role, created("coord-1"), create).error(),
            ApplicationError::Forbidden);
  EXPECT_EQ(app::records::authorize_principal(as(role::Instance{"coord-1"}).role, created("coord-1"), create).error(),
            ApplicationError::Forbidden);
}

TEST(PrincipalActor, ComesFromTheRole) {
  EXPECT_EQ(app::records::principal_actor(kUser).value(), std::nullopt);
  EXPECT_EQ(app::records::principal_actor(kCoordinator).value(), "coord-1");
  EXPECT_EQ(app::records::principal_actor(kWorker).value(), "w1");
  EXPECT_EQ(app::records::principal_actor(as(role::Instance{"w 1"})).error(), ApplicationError::InvalidInput);
  for (const Principal& p : {kRuntime, kSessionRuntime, kDispatcher}) {
    EXPECT_EQ(app::records::principal_actor(p).error(), ApplicationError::Forbidden);
  }
}

TEST(RequirementsFromInput, ValidatesFineRulesThenTheTasksChecks) {
  domain::Requirements input = input_requirements();
  EXPECT_TRUE(app::records::requirements_from_input(input));
  input.fine_rules = domain::FineToolRules{domain::fine_tool_rules::TaskApproved{{"/abs"}, {}}};
  input.goal = " ";  // the rules are checked first
  EXPECT_EQ(app::records::requirements_from_input(input).error(), ApplicationError::InvalidInput);
  input.fine_rules.reset();
  EXPECT_EQ(app::records::requirements_from_input(input).error(),
            ApplicationError(TaskError::blank_text(TextField::Goal)));
  input = input_requirements();
  input.deliverables.clear();
  input.acceptance_criteria.clear();
  EXPECT_EQ(app::records::requirements_from_input(input).error(), ApplicationError(TaskError::MissingDeliverables));
}

TEST(ApplyCommand, ChecksIdsAndNumbersBeforeTheTask) {
  struct Row {
    const char* name;
    Command command;
    ApplicationError error;
  };
  const Row rows[] = {
      {"authorize revision 0", cmd::Authorize{"a2", 0, "w1", domain::execution_target::NewRun{}},
       ApplicationError::InvalidInput},
      {"authorize id with a space before the revision", cmd::Authorize{"a 2", 0, "w1", {}},
       ApplicationError::InvalidInput},
      {"authorize existing run id blank", cmd::Authorize{"a2", 1, "w1", domain::execution_target::ExistingRun{" "}},
       ApplicationError::InvalidInput},
      {"dispatch retry of a blank run", cmd::Dispatch{"r2", "a1", std::pair<std::string, std::string>{" ", "why"}},
       ApplicationError::InvalidInput},
      {"revise revision 0", cmd::Revise{0, input_requirements(), "why"}, ApplicationError::InvalidInput},
      {"review revision 0", domain::Review{"v1", "s1", 0, domain::ReviewOutcome::Accepted, "ok", {}},
       ApplicationError::InvalidInput},
      {"withdraw a run id with a tab", cmd::WithdrawRun{"r\t1", "c1", "why", 5}, ApplicationError::InvalidInput},
      {"create", cmd::Create{std::nullopt, input_requirements()}, ApplicationError::CorruptStore},
      {"reconcile", cmd::ReconcileFact{"inbox-1"}, ApplicationError::CorruptStore},
  };
  for (const Row& row : rows) {
    Task task = dispatched_task();
    const Task before = task;
    const auto result = app::records::apply_command(task, row.command, kUser);
    ASSERT_FALSE(result.has_value()) << row.name;
    EXPECT_EQ(result.error(), row.error) << row.name;
    EXPECT_EQ(task, before) << row.name;
  }
}

TEST(ApplyCommand, ActorCommandsRefuseRolesWithoutAnActor) {
  // The principal check lets a dispatcher through nothing; calling the
  // application directly still refuses when the actor is derived.
  for (const Command& command : {Command{domain::Review{"v1", "s1", 1, domain::ReviewOutcome::Accepted, "ok", {}}},
                                 Command{cmd::Reopen{domain::ReopenDestination::Review, "why"}},
                                 Command{cmd::RevokeAuthorization{"a1", "c1", "why"}},
                                 Command{cmd::WithdrawRun{"r1", "c1", "why", 5}}}) {
    Task task = dispatched_task();
    EXPECT_EQ(app::records::authorize_principal(kDispatcher.role, task, command).error(), ApplicationError::Forbidden);
    EXPECT_EQ(app::records::apply_command(task, command, kDispatcher).error(), ApplicationError::Forbidden);
  }
}

TEST(ApplyCommand, ResumeIsCarriedOutHere) {
  Task task = dispatched_task();
  EXPECT_EQ(run(task, cmd::Resume{}, kUser).error(), ApplicationError(TaskError::NotPaused));
  ASSERT_TRUE(run(task, cmd::Pause{"hold"}, kUser));
  const std::size_t entries = task.controls.size();
  ASSERT_TRUE(run(task, cmd::Resume{}, kCoordinator));
  EXPECT_EQ(task.control, ControlState::Active);
  ASSERT_EQ(task.controls.size(), entries + 1);
  EXPECT_EQ(task.controls.back().reason, std::nullopt);
  EXPECT_EQ(task.controls.back().kind, domain::task::ControlKind::Resume);
  ASSERT_TRUE(run(task, cmd::Cancel{"stop"}, kUser));
  EXPECT_EQ(run(task, cmd::Resume{}, kUser).error(), ApplicationError(TaskError::Cancelled));
}

TEST(ApplyCommand, RecordsFactsBoundToTheirRun) {
  struct Row {
    const char* name;
    Fact fact;
    std::optional<ApplicationError> error;
  };
  const Row rows[] = {
      {"delivery", fact(fk::Delivery{}), std::nullopt},
      {"unknown run", fact(fk::Delivery{}, "r9"), ApplicationError(TaskError::UnknownRun)},
      {"another instance", fact(fk::Delivery{}, "r1", 1, "w2"), ApplicationError::BindingMismatch},
      {"started at another revision", fact(fk::Started{}, "r1", 2), ApplicationError::BindingMismatch},
      {"revision 0", fact(fk::Started{}, "r1", 0), ApplicationError::InvalidInput},
      {"instance with a space", fact(fk::Started{}, "r1", 1, "w 1"), ApplicationError::InvalidInput},
      {"adoption of an unknown authorization", fact(fk::Adoption{"a9"}), ApplicationError(TaskError::UnknownAuthorization)},
      {"adoption at another revision", fact(fk::Adoption{"a1"}, "r1", 2), ApplicationError::BindingMismatch},
      {"blank observation", fact(fk::Observation{"   ", "detail"}), ApplicationError::InvalidInput},
      {"observation", fact(fk::Observation{"network", "slow"}), std::nullopt},
      {"submission with a blank summary", fact(fk::Submitted{{"s1", " ", {}, {}, {}, {}}}),
       ApplicationError(TaskError::blank_text(TextField::SubmissionSummary))},
      {"submission with a blank check", fact(fk::Submitted{{"s1", "done", {"a"}, {"\xe3\x80\x80"}, {}, {}}}),
       ApplicationError(TaskError::blank_text(TextField::CheckRecord))},
      {"submission id with a space", fact(fk::Submitted{{"s 1", "done", {}, {}, {}, {}}}), ApplicationError::InvalidInput},
  };
  for (const Row& row : rows) {
    Task task = dispatched_task();
    const Task before = task;
    const auto result = app::records::apply_command(task, Command{row.fact}, kRuntime);
    EXPECT_EQ(result.has_value(), !row.error) << row.name;
    if (row.error && !result) {
      EXPECT_EQ(result.error(), *row.error) << row.name;
      EXPECT_EQ(task, before) << row.name;
    }
  }
}

TEST(ApplyCommand, SubmissionAtAnotherRevisionReachesTheTask) {
  Task task = dispatched_task();
  ASSERT_TRUE(run(task, Command{fact(fk::Started{})}, kRuntime));
  // The application passes the fact's revision on; only the task judges it.
  const auto result = run(task, Command{fact(fk::Submitted{{"s1", "done", {}, {}, {}, {}}}, "r1", 2)}, kWorker);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), ApplicationError::Domain);
  Task same = dispatched_task();
  ASSERT_TRUE(run(same, Command{fact(fk::Started{})}, kRuntime));
  ASSERT_TRUE(run(same, Command{fact(fk::Adoption{"a1"})}, kWorker));
  ASSERT_TRUE(run(same, Command{fact(fk::Submitted{{"s1", "done", {}, {}, {}, domain::CompletionState::blocked}})},
                  kWorker));
  ASSERT_EQ(same.submissions.size(), 1u);
  EXPECT_EQ(same.submissions[0].content.outcome, domain::CompletionState::blocked);
}

TEST(ApplyCommand, CoordinatorOfAnotherTaskMaySubmitForItsOwnInstance) {
  Task task = Task::create("p1", "t1", "coord-1", app::records::requirements_from_input(input_requirements()).value());
  ASSERT_TRUE(task.authorize("a1", 1, "coord-2", domain::execution_target::NewRun{}));
  ASSERT_TRUE(task.dispatch("r1", "a1", std::nullopt));
  const Command authorize = cmd::Authorize{"a2", 1, "w1", domain::execution_target::NewRun{}};
  EXPECT_EQ(run(task, authorize, kOtherCoordinator).error(), ApplicationError::Forbidden);
  ASSERT_TRUE(run(task, Command{fact(fk::Started{}, "r1", 1, "coord-2")}, as(role::Runtime{"t1", "r1", "coord-2"})));
  ASSERT_TRUE(run(task, Command{fact(fk::Adoption{"a1"}, "r1", 1, "coord-2")}, kOtherCoordinator));
  EXPECT_TRUE(run(task, Command{fact(fk::Submitted{{"s1", "done", {}, {}, {}, {}}}, "r1", 1, "coord-2")},
                  kOtherCoordinator));
}

}  // namespace
