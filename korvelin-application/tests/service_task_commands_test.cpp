// Task commands through the application service on a real lab.sqlite.
#include "korvelin-application/service/execution_policy_commands.hpp"
#include "korvelin-application/sqlite/customization.hpp"
#include "korvelin-application/sqlite/inbox.hpp"
#include "korvelin-application/sqlite/outbox.hpp"
#include "korvelin-application/tests/service_fixture.hpp"

namespace korvelin::application::testing {
namespace {

TEST_F(ServiceTest, ATaskRunsFromCreationToReview) {
  dispatched();
  EXPECT_EQ(count("outbox"), 1);  // the run's Execute message

  const auto delivered = run("f-delivery", std::nullopt, fact(fk::Delivery{}), kRuntime);
  ASSERT_TRUE(ok(delivered));
  EXPECT_EQ(delivered->fact, FactDisposition::Applied);
  EXPECT_EQ(delivered->outbox_ids.size(), 1u);  // feedback to the coordinator
  ASSERT_TRUE(ok(run("f-started", std::nullopt, fact(fk::Started{}), kRuntime)));
  ASSERT_TRUE(ok(run("f-adopted", std::nullopt, fact(fk::Adoption{"a1"}), kRuntime)));
  ASSERT_TRUE(ok(run("f-submitted", std::nullopt,
                     fact(fk::Submitted{domain::Submission{"s1", "done", {}, {}, {}, {}}}), kWorker)));
  ASSERT_TRUE(ok(run("f-exited", std::nullopt, fact(fk::Exited{domain::ExitOutcome::Succeeded}), kRuntime)));
  const std::uint64_t before_review = version();
  EXPECT_EQ(before_review, 8u);

  const domain::Review review{"v1", "s1", 1, domain::ReviewOutcome::Accepted, "good",
                              {{0, domain::Verdict::Satisfied, {{domain::EvidenceSource::LabObservation, "seen"}}}}};
  const auto reviewed = run("c-review", before_review, review);
  ASSERT_TRUE(ok(reviewed));
  EXPECT_EQ(reviewed->version, 9u);
  EXPECT_EQ(reviewed->fact, std::nullopt);

  auto task = sqlite::load_task(service().store, "t1");
  ASSERT_TRUE(ok(task));
  EXPECT_EQ(task->task.status(), domain::task::TaskStatus::Completed);
  EXPECT_EQ(count("commands"), 9);
  EXPECT_EQ(count("inbox"), 5);
}

TEST_F(ServiceTest, ARepeatedCommandAnswersItsStoredResult) {
  dispatched();
  const Command pause = cmd::Pause{"hold"};
  const auto first = run("c-pause", 3, pause);
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->outbox_ids.size(), 1u);  // a Stop for the live run
  const std::string after_first = contents();

  // The version the caller gave is stale by now: the replay comes first.
  const auto again = run("c-pause", 3, pause);
  ASSERT_TRUE(ok(again));
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(contents(), after_first);

  EXPECT_EQ(error_of(run("c-pause", 3, cmd::Pause{"another reason"})), "IdempotencyConflict");
  EXPECT_EQ(error_of(run("c-pause", 3, pause, kUser)), "IdempotencyConflict");  // another principal
  EXPECT_EQ(contents(), after_first);

  const auto looked_up = replay_command_result(service(), kCoordinator, {"c-pause", "t1", 3, pause});
  ASSERT_TRUE(ok(looked_up));
  EXPECT_EQ(*looked_up, *first);
  const auto unknown = replay_command_result(service(), kCoordinator, {"c-never", "t1", 3, pause});
  ASSERT_TRUE(ok(unknown));
  EXPECT_EQ(*unknown, std::nullopt);
}

TEST_F(ServiceTest, RequestsRefusedBeforeTheStoreIsTouched) {
  registry_->register_principal("elsewhere", principal(role::User{}, "local-user", "project-2"));
  registry_->register_principal("blank-subject", principal(role::User{}, "local user"));
  const Command create = cmd::Create{"coord-1", requirements()};
  struct Row {
    const char* name;
    std::string id;
    std::optional<std::uint64_t> expected;
    Command command;
    std::string_view key;
    const char* error;
  };
  const Row rows[] = {
      {"direct ReopenBound", "c1", 1, cmd::ReopenBound{domain::ReopenDestination::Review, "r", "c1", std::nullopt}, kUser, "Forbidden"},
      {"direct Handoff", "c1", 1, cmd::Handoff{"c1", std::nullopt, "r"}, kUser, "Forbidden"},
      {"direct RebindCoordinator", "c1", 1, cmd::RebindCoordinator{"c1", std::nullopt, "r"}, kUser, "Forbidden"},
      {"direct WithdrawRun", "c1", 1, cmd::WithdrawRun{"r1", "c1", "r", 0}, kCoordinator, "Forbidden"},
      {"command id with a space", "c 1", 0, create, kCoordinator, "InvalidInput"},
      {"command id of 513 bytes", std::string(513, 'c'), 0, create, kCoordinator, "InvalidInput"},
      {"revocation naming another command", "c1", 1, cmd::RevokeAuthorization{"a1", "c2", "r"}, kUser, "InvalidInput"},
      {"unknown caller", "c1", 0, create, "nobody", "Forbidden"},
      {"caller of another project", "c1", 0, create, "elsewhere", "ProjectMismatch"},
      {"caller whose subject is not an identifier", "c1", 0, create, "blank-subject", "InvalidInput"},
      {"Create without expected version", "c1", std::nullopt, create, kCoordinator, "InvalidInput"},
      {"fact with expected version", "c1", 1, fact(fk::Delivery{}), kRuntime, "InvalidInput"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of(run(row.id, row.expected, row.command, row.key)), row.error) << row.name;
  }
  EXPECT_EQ(count("commands"), 0);
}

TEST_F(ServiceTest, CreateNeedsVersionZeroAndANewTaskId) {
  EXPECT_EQ(error_of(run("c1", 1, cmd::Create{"coord-1", requirements()})), "VersionConflict");
  ASSERT_TRUE(ok(run("c2", 0, cmd::Create{"coord-1", requirements()})));
  EXPECT_EQ(error_of(run("c3", 0, cmd::Create{"coord-1", requirements()})), "VersionConflict");
  EXPECT_EQ(error_of(run("c4", 0, cmd::Create{"coord 1", requirements()}, kUser, {}, "t2")), "InvalidInput");
  EXPECT_EQ(error_of(run("c5", 0, cmd::Pause{"x"}, kUser, {}, "t9")), "NotFound");
  EXPECT_EQ(error_of(run("c6", 7, cmd::Pause{"x"})), "VersionConflict");
}

TEST_F(ServiceTest, ARefusedFactIsKeptPendingUntilReconciled) {
  dispatched();
  const std::uint64_t before = version();
  // The adoption of an authorization the task does not hold yet: refused.
  const auto started = run("f-started", std::nullopt, fact(fk::Adoption{"a2"}, "r1", 2), kRuntime);
  ASSERT_TRUE(ok(started));
  EXPECT_EQ(started->fact, FactDisposition::Pending);
  EXPECT_TRUE(started->outbox_ids.empty());
  EXPECT_EQ(started->version, before + 1);
  EXPECT_EQ(count("task_steps"), 3);
  auto entry = sqlite::read_inbox_entry(c(), "f-started");
  ASSERT_TRUE(ok(entry));
  EXPECT_EQ(entry->state, sqlite::InboxState::Pending);
  ASSERT_TRUE(entry->problem.has_value());
  EXPECT_TRUE(entry->problem->starts_with("Domain(")) << *entry->problem;

  // Still refused: stays pending with the new problem, the version grows.
  const auto retried = run("c-reconcile-1", before + 1, cmd::ReconcileFact{"f-started"}, kUser);
  ASSERT_TRUE(ok(retried));
  EXPECT_EQ(retried->fact, FactDisposition::Pending);
  EXPECT_EQ(retried->version, before + 2);

  ASSERT_TRUE(ok(run("c-revise", before + 2, cmd::Revise{1, requirements(), "sharper goal"})));
  ASSERT_TRUE(ok(run("c-auth-2", before + 3, cmd::Authorize{"a2", 2, "w1", domain::execution_target::ExistingRun{"r1"}})));
  const auto applied = run("c-reconcile-2", before + 4, cmd::ReconcileFact{"f-started"}, kUser);
  ASSERT_TRUE(ok(applied));
  EXPECT_EQ(applied->fact, FactDisposition::Applied);
  EXPECT_EQ(applied->outbox_ids.size(), 1u);
  entry = sqlite::read_inbox_entry(c(), "f-started");
  ASSERT_TRUE(ok(entry));
  EXPECT_EQ(entry->state, sqlite::InboxState::Applied);
  // The step is recorded as the fact's own principal.
  auto task = sqlite::load_task(service().store, "t1");
  ASSERT_TRUE(ok(task));
  EXPECT_EQ(task->task.find_run("r1")->adopted_revisions, std::vector<std::uint32_t>{2});

  // Once applied, never applied twice.
  const auto third = run("c-reconcile-3", before + 5, cmd::ReconcileFact{"f-started"}, kUser);
  ASSERT_TRUE(ok(third));
  EXPECT_EQ(third->fact, FactDisposition::Applied);
  EXPECT_TRUE(third->outbox_ids.empty());
  EXPECT_EQ(third->version, before + 6);

  EXPECT_EQ(error_of(run("c-reconcile-4", before + 6, cmd::ReconcileFact{"nothing"}, kUser)), "NotFound");
}

TEST_F(ServiceTest, RolesAndPolicyDecideWhoMayCommand) {
  dispatched();
  // A worker may record facts, not command the task.
  EXPECT_EQ(error_of(run("c1", 3, cmd::Pause{"x"}, kWorker)), "Forbidden");
  // The coordinator acting as an instance owns the task but the policy
  // lets only users and coordinators command.
  registry_->register_principal("coord-as-instance", principal(role::Instance{"coord-1"}));
  EXPECT_EQ(error_of(run("c2", 3, cmd::Pause{"x"}, "coord-as-instance")), "PolicyDenied");
  // While a handoff runs, nothing but handoff commands passes.
  handoff_->store(true);
  EXPECT_EQ(error_of(run("c3", 3, cmd::Pause{"x"})), "PolicyDenied");
  handoff_->store(false);
  EXPECT_TRUE(ok(run("c3", 3, cmd::Pause{"x"})));
}

TEST_F(ServiceTest, RevocationNeedsAnExecutionPolicy) {
  dispatched();
  EXPECT_EQ(error_of(run("c-revoke", 3, cmd::RevokeAuthorization{"a1", "c-revoke", "no"}, kUser)),
            "ExecutionPolicyRequired");
}

TEST_F(ServiceTest, FineRuleGrantsAreCheckedStoredAndReplayedAsPaths) {
  ASSERT_TRUE(ok(run("c-create", 0, cmd::Create{"coord-1", requirements()})));
  const Command authorize = cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}};
  const domain::FineToolRules all_ask{domain::fine_tool_rules::AllAsk{}};
  auto grant_with = [&](std::string workspace) {
    TaskCommandCompanions companions;
    companions.fine_rule_grant = domain::FineRuleGrant{"a1", 1, "w1", std::move(workspace), all_ask, std::nullopt};
    return companions;
  };
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, grant_with("relative/ws"))), "InvalidInput");
  auto wrong_rules = grant_with("/ws/lab");
  wrong_rules.fine_rule_grant->rules = domain::FineToolRules{domain::fine_tool_rules::TaskApproved{{"src"}, {}}};
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, wrong_rules)), "VersionConflict");
  auto skill = grant_with("/ws/lab");
  skill.fine_rule_grant->domains = domain::GranularApprovalDomains{false, false, true, false, false};
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, skill)), "InvalidInput");
  auto sandbox_on_all_ask = grant_with("/ws/lab");
  sandbox_on_all_ask.fine_rule_grant->domains = domain::GranularApprovalDomains{true, false, false, false, false};
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, sandbox_on_all_ask)), "InvalidInput");
  EXPECT_EQ(count("fine_rule_grants"), 0);

  ASSERT_TRUE(ok(run("c-auth", 1, authorize, kCoordinator, grant_with("/ws/lab"))));
  EXPECT_EQ(count("fine_rule_grants"), 1);
  // The same grant written another way replays; another workspace does not.
  EXPECT_TRUE(ok(run("c-auth", 1, authorize, kCoordinator, grant_with("/ws//lab/"))));
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, grant_with("/ws/Lab"))), "IdempotencyConflict");
  auto with_domains = grant_with("/ws/lab");
  with_domains.fine_rule_grant->domains = domain::GranularApprovalDomains{};
  EXPECT_EQ(error_of(run("c-auth", 1, authorize, kCoordinator, with_domains)), "IdempotencyConflict");
}

TEST_F(ServiceTest, AFailedCommandLeavesTheFileAsItWas) {
  dispatched();
  ASSERT_TRUE(ok(run("f-delivery", std::nullopt, fact(fk::Delivery{}), kRuntime)));
  const std::string before = contents();
  // Refused by the task itself, after the task was loaded.
  EXPECT_EQ(error_of(run("c-resume", 4, cmd::Resume{})), "Domain(NotPaused)");
  EXPECT_EQ(contents(), before);
  // Refused by a companion check inside the transaction.
  TaskCommandCompanions inputs;
  inputs.material_inputs = ExpectedMaterialInputs{"3", {}, 1};
  EXPECT_EQ(error_of(run("c-pause", 4, cmd::Pause{"x"}, kCoordinator, inputs)), "VersionConflict");
  EXPECT_EQ(contents(), before);
  // The same ids are free to be used again.
  inputs.material_inputs->version = "0";
  EXPECT_TRUE(ok(run("c-pause", 4, cmd::Pause{"x"}, kCoordinator, inputs)));
}

TEST(ChannelCommandPolicy, FollowsTheRolesAndTheHandoffFlag) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  const ChannelCommandPolicy policy(std::string(kProject), flag);
  const Command pause = cmd::Pause{"x"};
  const Command handoff = cmd::Handoff{"c", std::nullopt, "r"};
  const Command recorded = fact(fk::Delivery{});
  const SessionCommand begin = session_command::BeginCreation{};
  const SessionCommand close = session_command::CloseAttempt{"a", "done"};
  const Principal user = principal(role::User{});
  const Principal coordinator = principal(role::Coordinator{"c"});
  const Principal dispatcher = principal(role::Dispatcher{});
  const Principal foreign = principal(role::User{}, "u", "project-2");
  struct Row {
    const char* name;
    const Principal& who;
    PolicyAction action;
    bool restricted;
    bool denied;
  };
  const Row rows[] = {
      {"user pauses", user, std::cref(pause), false, false},
      {"user records a fact", user, std::cref(recorded), false, true},
      {"user steps the outbox", user, OutboxStep{}, false, true},
      {"coordinator pauses", coordinator, std::cref(pause), false, false},
      {"coordinator starts a session", coordinator, std::cref(begin), false, true},
      {"dispatcher steps the outbox", dispatcher, OutboxStep{}, false, false},
      {"dispatcher pauses", dispatcher, std::cref(pause), false, true},
      {"other project", foreign, std::cref(pause), false, true},
      {"handoff: coordinator pauses", coordinator, std::cref(pause), true, true},
      {"handoff: coordinator hands off", coordinator, std::cref(handoff), true, false},
      {"handoff: dispatcher closes an attempt", dispatcher, std::cref(close), true, false},
      {"handoff: dispatcher starts a session", dispatcher, std::cref(begin), true, true},
      {"handoff: dispatcher steps the outbox", dispatcher, OutboxStep{}, true, true},
  };
  for (const Row& row : rows) {
    flag->store(row.restricted);
    EXPECT_EQ(policy.denies(row.who, row.action), row.denied) << row.name;
  }
}

// A task made from a plan step: its runs are authorized with the run
// configuration confirmed for them, held against the tool selection that
// applies (the policy's, else the step's own).
class SnapshotCheckTest : public ServiceTest {
 protected:
  static constexpr std::string_view kSearch = "search";

  void made_from_plan(ToolSelection step_tools, const std::string& task = "t1") {
    ASSERT_TRUE(ok(run("create-" + task, 0, cmd::Create{"coord-1", requirements()}, kCoordinator, {}, task)));
    TaskCustomization customization{"plan-1", "1", "step-1", std::nullopt, RoleDefinition{"dev", "Developer", ""},
                                    "w1", ReviewPolicy::coordinator_or_user,
                                    ExecutionIntent{model_selection::Inherit{}, std::move(step_tools), 7}, {}};
    ASSERT_TRUE(ok(sqlite::insert_task_customization(c(), task, customization)));
  }
  static FrozenToolResource search() {
    return FrozenToolResource{{std::string(kSearch), "3", ToolResourceKind::mcp}, "Search", {}, {}, {}};
  }
  static ToolSelection pinned() { return tool_selection::InheritPlusPinned{{search().reference}}; }
  static ResolvedTools native_tools() {
    return ResolvedTools{"native_inherited", std::nullopt, "inherited_unknown", "inherited_unknown", false, {}, {}};
  }
  static ResolvedTools pinned_tools() {
    return ResolvedTools{"inherit_plus_pinned", std::nullopt, "inherited_unknown", "inherited_unknown", true,
                         {search()}, FrozenToolSet{"snap-1", "cap-1", {std::string(kProject), "conv-1"}, {search()}}};
  }
  static ExecutionSnapshot snapshot(ResolvedTools tools, std::string instance = "w1") {
    return ExecutionSnapshot{std::nullopt,
                             "plan-1",
                             "1",
                             "step-1",
                             SnapshotInstance{std::move(instance), "1", "Worker", "codex", {}, {}, {}, {}},
                             RoleDefinition{"dev", "Developer", ""},
                             "automatic",
                             ResolvedModel{"inherit", std::nullopt, "native"},
                             std::move(tools),
                             std::nullopt,
                             20,
                             {},
                             "owned_instance_profile"};
  }
  Result<CommandResult> authorize(std::optional<ExecutionSnapshot> offered, std::string_view key = kCoordinator,
                                  const std::string& task = "t1") {
    TaskCommandCompanions companions;
    companions.execution_snapshot = std::move(offered);
    return run("auth-" + task, version(task), cmd::Authorize{"a1", 1, "w1", domain::execution_target::NewRun{}}, key,
               companions, task);
  }
};

TEST_F(SnapshotCheckTest, RefusedSnapshotsWriteNothing) {
  struct Row {
    const char* name;
    ToolSelection step_tools;
    std::optional<ExecutionSnapshot> offered;
    std::string_view key;
    const char* error;
  };
  ExecutionSnapshot not_frozen = snapshot(pinned_tools());
  not_frozen.tools.frozen_set.reset();
  ExecutionSnapshot blank_name = snapshot(pinned_tools());
  blank_name.tools.frozen_set->resources[0].name = " ";
  blank_name.tools.requested_resources[0].name = " ";
  ExecutionSnapshot other_project = snapshot(pinned_tools());
  other_project.tools.frozen_set->scope.project_id = "project-2";
  const Row rows[] = {
      {"no snapshot", tool_selection::Inherit{}, std::nullopt, kCoordinator, "ConfigurationConfirmationRequired"},
      {"another instance", tool_selection::Inherit{}, snapshot(native_tools(), "w2"), kCoordinator, "BindingMismatch"},
      {"pinned tools the step never asked for", tool_selection::Inherit{}, snapshot(pinned_tools()), kUser,
       "BindingMismatch"},
      {"pinned by the coordinator", pinned(), snapshot(pinned_tools()), kCoordinator, "Forbidden"},
      {"pinned but not frozen yet", pinned(), not_frozen, kUser, "ConfigurationConfirmationRequired"},
      {"frozen with a blank name", pinned(), blank_name, kUser, "InvalidInput"},
      {"frozen for another project", pinned(), other_project, kUser, "BindingMismatch"},
      // Nothing frozen yet, whatever else the snapshot resolved.
      {"the step pins, the snapshot does not", pinned(), snapshot(native_tools()), kUser,
       "ConfigurationConfirmationRequired"},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string task = "t" + std::to_string(++n);
    made_from_plan(row.step_tools, task);
    const std::string before = contents();
    EXPECT_EQ(error_of(authorize(row.offered, row.key, task)), row.error) << row.name;
    EXPECT_EQ(contents(), before) << row.name;
  }
}

TEST_F(SnapshotCheckTest, AnAgreeingSnapshotIsStoredWithThePlansValues) {
  made_from_plan(pinned());
  ExecutionSnapshot offered = snapshot(pinned_tools());
  offered.step_id = "not-the-step";
  offered.per_run_max_turns = 99;
  ASSERT_TRUE(ok(authorize(offered, kUser)));
  const auto stored = sqlite::read_execution_grant(c(), "t1", "a1");
  ASSERT_TRUE(ok(stored));
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->step_id, "step-1");
  EXPECT_EQ((*stored)->per_run_max_turns, 7u);
  EXPECT_EQ((*stored)->tools, pinned_tools());
}

TEST_F(SnapshotCheckTest, ThePolicysToolsOverrideTheSteps) {
  made_from_plan(pinned());
  const auto policy = set_task_execution_policy(service(), kUser, "p-1", "t1", version(), 0,
                                                TaskExecutionPolicyInput{std::nullopt, 0, std::nullopt,
                                                                         ToolSelection{tool_selection::Inherit{}}});
  ASSERT_TRUE(ok(policy));
  const std::string before = contents();
  EXPECT_EQ(error_of(authorize(snapshot(pinned_tools()), kUser)), "BindingMismatch");
  // The snapshot agrees with the policy; the policy then asks for a
  // dispatch selection.
  EXPECT_EQ(error_of(authorize(snapshot(native_tools()), kUser)), "ExecutionPolicyRequired");
  EXPECT_EQ(contents(), before);

  // A policy that names no tools leaves the step's own selection in force.
  made_from_plan(pinned(), "t2");
  ASSERT_TRUE(ok(set_task_execution_policy(service(), kUser, "p-2", "t2", version("t2"), 0,
                                           TaskExecutionPolicyInput{std::nullopt, 0, std::nullopt, std::nullopt})));
  EXPECT_EQ(error_of(authorize(snapshot(native_tools()), kUser, "t2")), "ConfigurationConfirmationRequired");
  EXPECT_EQ(error_of(authorize(snapshot(pinned_tools()), kUser, "t2")), "ExecutionPolicyRequired");
}

}  // namespace
}  // namespace korvelin::application::testing
