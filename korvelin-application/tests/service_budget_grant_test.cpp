// A run's turn limit raised through the application service, on a run
// dispatched under an execution policy that limits its turns.
#include "korvelin-application/service/authorization_variants.hpp"
#include "korvelin-application/service/execution_policy_commands.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

class GrantedRunTest : public ServiceTest {
 protected:
  // t1 under a policy of 5 turns a run; run r1 dispatched to w1 under a
  // selection that carries the limit. The task is then at version 4.
  void limited_run() {
    ASSERT_TRUE(ok(run("c-create", 0, cmd::Create{"coord-1", requirements()})));
    const auto policy = set_task_execution_policy(service(), kUser, "p-1", "t1", 1, 0,
                                                  TaskExecutionPolicyInput{std::nullopt, 0, 5, std::nullopt});
    ASSERT_TRUE(ok(policy));
    const DispatchSelection selection{policy->policy.version,
                                      std::nullopt,
                                      SnapshotInstance{"w1", "1", "Worker", "codex", {}, {}, {}, {}},
                                      "automatic",
                                      ResolvedModel{"inherit", std::nullopt, "native"},
                                      ResolvedTools{"native_inherited", std::nullopt, "inherited_unknown",
                                                    "inherited_unknown", false, {}, {}},
                                      5,
                                      20,
                                      "owned_instance_profile",
                                      {}};
    const TaskCommandRequest authorize{"c-auth", "t1", 2,
                                       cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}};
    ASSERT_TRUE(ok(authorize_with_dispatch_selection(service(), kCoordinator, authorize, std::nullopt, std::nullopt,
                                                     DispatchApproval{selection, std::nullopt})));
    ASSERT_TRUE(ok(run("c-dispatch", 3, cmd::Dispatch{"r1", "a1", std::nullopt})));
    ASSERT_EQ(turn_limit(), 5u);
  }
  Result<CommandResult> grant(std::string id, std::uint64_t expected, std::uint32_t previous, std::uint32_t next,
                              std::string reason = "the report needs more turns") {
    return grant_run_budget(service(), kUser, {std::move(id), "t1", "r1", expected, previous, next, std::move(reason)});
  }
  std::optional<std::uint32_t> turn_limit() {
    const auto execution = sqlite::read_run_execution(c(), kProject, "t1", "r1");
    EXPECT_TRUE(ok(execution));
    return execution ? execution->turn_limit : std::nullopt;
  }
  std::string journal(std::string_view column, std::string_view id) {
    auto text = c().query_one<std::string>("SELECT " + std::string(column) + " FROM customization_commands WHERE id=?1",
                                           id);
    EXPECT_TRUE(text.has_value());
    return text ? *text : "";
  }
  std::string all_contents() {
    return contents() + "grants=" + std::to_string(count("run_budget_grants")) +
           ";journal=" + std::to_string(count("customization_commands"));
  }
};

TEST_F(GrantedRunTest, AGrantRaisesTheLimitAndIsJournalled) {
  limited_run();
  const std::int64_t steps = count("task_steps");
  const auto granted = grant("g1", 4, 5, 8);
  ASSERT_TRUE(ok(granted));
  EXPECT_EQ(*granted, (CommandResult{5, std::nullopt, {}}));
  EXPECT_EQ(version(), 5u);
  EXPECT_EQ(count("task_steps"), steps);  // the version moved without a step
  EXPECT_EQ(turn_limit(), 8u);

  auto record = c().query_one<std::string>("SELECT record FROM run_budget_grants WHERE command_id='g1'");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(*record, R"({"command_id":"g1","previous_limit":5,"new_limit":8,"reason":"the report needs more turns"})");
  const RunBudgetGrantRequest request{"g1", "t1", "r1", 4, 5, 8, "the report needs more turns"};
  EXPECT_EQ(journal("request", "g1"), request.to_text(principal(role::User{}, "local-user")));
  EXPECT_EQ(journal("result", "g1"), R"({"version":5,"fact":null,"outbox_ids":[]})");

  // The next grant names the raised limit and the new task version.
  const auto second = grant("g2", 5, 8, 12);
  ASSERT_TRUE(ok(second));
  EXPECT_EQ(second->version, 6u);
  EXPECT_EQ(turn_limit(), 12u);
}

TEST_F(GrantedRunTest, ARepeatAnswersTheFirstResultAndAConflictWritesNothing) {
  limited_run();
  const auto first = grant("g1", 4, 5, 8);
  ASSERT_TRUE(ok(first));
  const std::string after_first = all_contents();

  // By now the expected version and the previous limit are both stale: the
  // journal answers before either is looked at.
  const auto again = grant("g1", 4, 5, 8);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(all_contents(), after_first);

  struct Row {
    const char* name;
    Result<CommandResult> outcome;
    const char* error;
  };
  const Row rows[] = {
      {"same id, another limit", grant("g1", 4, 5, 9), "IdempotencyConflict"},
      {"same id, another reason", grant("g1", 4, 5, 8, "other"), "IdempotencyConflict"},
      {"a concurrent grant computed from the old limit", grant("g2", 5, 5, 9), "VersionConflict"},
      {"the old task version", grant("g3", 4, 8, 9), "VersionConflict"},
  };
  for (const Row& row : rows) EXPECT_EQ(error_of(row.outcome), row.error) << row.name;
  EXPECT_EQ(all_contents(), after_first);
  EXPECT_EQ(turn_limit(), 8u);
}

TEST_F(GrantedRunTest, AnEndedRunTakesNoGrant) {
  limited_run();
  ASSERT_TRUE(ok(run("f-exited", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Failed}), kRuntime)));
  const std::string before = all_contents();
  EXPECT_EQ(error_of(grant("g1", version(), 5, 8)), "InvalidTransition");
  EXPECT_EQ(all_contents(), before);
}

}  // namespace
}  // namespace korvelin::application::testing
