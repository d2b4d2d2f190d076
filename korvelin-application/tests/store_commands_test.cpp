// Task commands by command id: stored request texts compared byte for byte,
// stored results, audit rows and pages, and the command behind an
// authorization.
#include "korvelin-application/sqlite/commands.hpp"
#include "korvelin-application/tests/store_fixture.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

namespace jt = korvelin::json::testing;
namespace cmd = domain::command;
using domain::Principal;
using domain::Role;

TEST(CommandResultForm, WritesEveryMemberAndReadsBack) {
  jt::expect_round_trip(CommandResult{4, FactDisposition::Pending, {17}},
                        R"({"version":4,"fact":"Pending","outbox_ids":[17]})");
  jt::expect_round_trip(CommandResult{1, std::nullopt, {}}, R"({"version":1,"fact":null,"outbox_ids":[]})");
  jt::expect_reads<CommandResult>({
      {R"({"version":7,"outbox_ids":[3,4]})", CommandResult{7, std::nullopt, {3, 4}}},
      {R"({"outbox_ids":[],"x":{"y":[1]},"version":18446744073709551615,"fact":"Applied"})",
       CommandResult{18446744073709551615ULL, FactDisposition::Applied, {}}},
      {R"([7,null,[3]])", CommandResult{7, std::nullopt, {3}}},
  });
  for (const std::string_view refused :
       {R"({"fact":null,"outbox_ids":[]})", R"({"version":1,"fact":"Applied"})", R"({"version":-1,"outbox_ids":[]})",
        R"({"version":1.0,"outbox_ids":[]})", R"({"version":1,"fact":"applied","outbox_ids":[]})",
        R"({"version":1,"outbox_ids":[18446744073709551616]})", R"({"version":1,"version":1,"outbox_ids":[]})",
        R"([7,null])", R"([7,null,[],1])", R"("")", ""}) {
    EXPECT_FALSE(json::from_text<CommandResult>(refused).has_value()) << refused;
  }
}

class StoreCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.emplace(open_store(dir_.file("lab.sqlite")));
    for (const char* id : {"t1", "t2"}) {
      store().connection.execute("INSERT INTO tasks(id,version,steps,projection) VALUES(?1,1,1,'{}')", id).value();
    }
  }
  TaskStore& store() { return *store_; }

  static Principal user(std::string subject = "u") { return Principal{std::string(kProject), subject, Role{domain::role::User{}}}; }
  static TaskCommandRequest pause(std::string id, std::string reason = "wait", std::string task = "t1",
                                  std::optional<std::uint64_t> expected = 1) {
    return TaskCommandRequest{std::move(id), std::move(task), expected, domain::Command{cmd::Pause{std::move(reason)}}};
  }

  // Stores the command and its result in one committed transaction.
  void accept(const TaskCommandRequest& request, const Principal& principal, const CommandResult& result) {
    auto transaction = begin_immediate(store());
    ASSERT_TRUE(ok(transaction));
    ASSERT_TRUE(ok(insert_command(*transaction, request, principal)));
    ASSERT_TRUE(ok(record_command_result(*transaction, request, principal, result)));
    ASSERT_TRUE(ok(commit(std::move(*transaction))));
  }
  Result<std::optional<CommandResult>> find(const TaskCommandRequest& request, const Principal& principal) {
    auto transaction = begin_immediate(store());
    if (!transaction) return std::unexpected(transaction.error());
    return find_command(*transaction, request, principal);
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

TEST_F(StoreCommands, TheRequestTextIsTheFourPartsInCompactJson) {
  EXPECT_EQ(command_request_text(pause("c1", "a \"quoted\" reason"), user()),
            R"(["t1",1,{"Pause":{"reason":"a \"quoted\" reason"}},)" + user().write_json() + "]");
  TaskCommandRequest resume{"c2", "t1", std::nullopt, domain::Command{cmd::Resume{}}};
  EXPECT_EQ(command_request_text(resume, user()), R"(["t1",null,"Resume",)" + user().write_json() + "]");
}

TEST_F(StoreCommands, ARepeatedCommandAnswersWithItsStoredResultAndAnyDifferenceConflicts) {
  const CommandResult result{2, std::nullopt, {}};
  EXPECT_EQ(find(pause("c1"), user()).value(), std::nullopt);
  accept(pause("c1"), user(), result);

  EXPECT_EQ(find(pause("c1"), user()).value(), result);
  const std::pair<const char*, std::pair<TaskCommandRequest, Principal>> conflicts[] = {
      {"another reason", {pause("c1", "other"), user()}},
      {"another expected version", {pause("c1", "wait", "t1", 2), user()}},
      {"no expected version", {pause("c1", "wait", "t1", std::nullopt), user()}},
      {"another task", {pause("c1", "wait", "t2"), user()}},
      {"another subject", {pause("c1"), user("v")}},
      {"another role", {pause("c1"), Principal{std::string(kProject), "u", Role{domain::role::Dispatcher{}}}}},
  };
  for (const auto& [what, request] : conflicts) {
    EXPECT_EQ(error_of(find(request.first, request.second)), "IdempotencyConflict") << what;
  }
  // One command row, one audit row.
  EXPECT_EQ(store().connection.query_one<std::int64_t>("SELECT count(*) FROM commands").value(), 1);
  EXPECT_EQ(audit_entry_for_command(store(), "t1", "c1").value(), (AuditEntry{1, "c1", "pause", 2}));
}

TEST_F(StoreCommands, AStoredResultThatDoesNotReadIsACorruptStore) {
  accept(pause("c1"), user(), CommandResult{2, std::nullopt, {}});
  for (const char* damaged : {"", "{\"version\":2}", "not json"}) {
    store().connection.execute("UPDATE commands SET result=?1", std::string_view(damaged)).value();
    EXPECT_EQ(error_of(find(pause("c1"), user())), "CorruptStore") << damaged;
    // A differing request is a conflict whatever the stored result holds.
    EXPECT_EQ(error_of(find(pause("c1", "other"), user())), "IdempotencyConflict");
  }
}

TEST_F(StoreCommands, ADuplicateCommandIdIsRefusedByTheTable) {
  accept(pause("c1"), user(), CommandResult{2, std::nullopt, {}});
  auto transaction = begin_immediate(store());
  ASSERT_TRUE(ok(transaction));
  EXPECT_EQ(error_of(insert_command(*transaction, pause("c1", "other", "t2"), user())), "Storage");
}

TEST_F(StoreCommands, AuditRowsCarryTheOperationNameAndPageBySeq) {
  accept(pause("c1"), user(), CommandResult{2, std::nullopt, {}});
  accept(TaskCommandRequest{"c2", "t1", 2, domain::Command{cmd::ReopenBound{domain::ReopenDestination::Rework, "r",
                                                                            "c2", std::nullopt}}},
         user(), CommandResult{3, std::nullopt, {}});
  accept(TaskCommandRequest{"c3", "t1", 3, domain::Command{cmd::Handoff{"c3", "i2", "r"}}}, user(),
         CommandResult{4, std::nullopt, {}});
  accept(pause("c4", "wait", "t2"), user(), CommandResult{2, std::nullopt, {}});

  auto first = page_task_audit(store(), "t1", std::nullopt, 2);
  ASSERT_TRUE(ok(first));
  EXPECT_EQ(first->items, (std::vector<AuditEntry>{{1, "c1", "pause", 2}, {2, "c2", "reopen", 3}}));
  EXPECT_EQ(first->next_cursor, 2);
  auto second = page_task_audit(store(), "t1", first->next_cursor, 2);
  ASSERT_TRUE(ok(second));
  EXPECT_EQ(second->items, (std::vector<AuditEntry>{{3, "c3", "coordinator_handoff", 4}}));
  EXPECT_EQ(second->next_cursor, std::nullopt);
  auto empty = page_task_audit(store(), "t1", std::nullopt, 0);
  ASSERT_TRUE(ok(empty));
  EXPECT_TRUE(empty->items.empty());
  EXPECT_EQ(empty->next_cursor, std::nullopt);
  EXPECT_EQ(error_of(page_task_audit(store(), "no-task", std::nullopt, 2)), "NotFound");
  EXPECT_EQ(error_of(audit_entry_for_command(store(), "t2", "c1")), "NotFound");
}

TEST_F(StoreCommands, TheAuthorizingCommandIsTheOneConsistentStoredAuthorize) {
  auto authorize = [](std::string id, std::string instance, domain::ExecutionTarget target) {
    return TaskCommandRequest{std::move(id), "t1", 1,
                              domain::Command{cmd::Authorize{"a1", 1, std::move(instance), std::move(target)}}};
  };
  const Principal coordinator{std::string(kProject), "c", Role{domain::role::Coordinator{"i0"}}};
  EXPECT_EQ(authorizing_command(store(), "t1", "r1", 1, "a1", "i1").value(), std::nullopt);
  accept(authorize("c1", "i1", domain::execution_target::NewRun{}), coordinator, CommandResult{2, std::nullopt, {}});

  auto found = authorizing_command(store(), "t1", "r1", 1, "a1", "i1");
  ASSERT_TRUE(ok(found));
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->first, coordinator.role);
  EXPECT_EQ((*found)->second, "c1");
  EXPECT_EQ(authorizing_command(store(), "t1", "r1", 2, "a1", "i1").value(), std::nullopt);
  EXPECT_EQ(error_of(authorizing_command(store(), "t1", "r1", 1, "a1", "other-instance")), "CorruptStore");

  // A second command for the same authorization and revision.
  accept(authorize("c2", "i1", domain::execution_target::NewRun{}), user(), CommandResult{3, std::nullopt, {}});
  EXPECT_EQ(error_of(authorizing_command(store(), "t1", "r1", 1, "a1", "i1")), "CorruptStore");
}

TEST_F(StoreCommands, AnAuthorizeFromAnotherRoleOrForAnotherRunIsACorruptStore) {
  const Principal instance{std::string(kProject), "w", Role{domain::role::Instance{"i1"}}};
  accept(TaskCommandRequest{"c1", "t1", 1,
                            domain::Command{cmd::Authorize{"a1", 1, "i1", domain::execution_target::NewRun{}}}},
         instance, CommandResult{2, std::nullopt, {}});
  EXPECT_EQ(error_of(authorizing_command(store(), "t1", "r1", 1, "a1", "i1")), "CorruptStore");
  accept(TaskCommandRequest{"c2", "t1", 2,
                            domain::Command{cmd::Authorize{"a2", 1, "i1", domain::execution_target::ExistingRun{"r9"}}}},
         user(), CommandResult{3, std::nullopt, {}});
  EXPECT_EQ(error_of(authorizing_command(store(), "t1", "r1", 1, "a2", "i1")), "CorruptStore");
  EXPECT_TRUE(ok(authorizing_command(store(), "t1", "r9", 1, "a2", "i1")));
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
