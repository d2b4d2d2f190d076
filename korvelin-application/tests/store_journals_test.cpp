// The application command journals: a repeated command id is answered from
// its stored result when the request text is the same to the byte, refused
// when it differs, and a stored result that no longer reads is damage.
#include "korvelin-application/sqlite/journals.hpp"
#include "korvelin-application/command_result.hpp"
#include "korvelin-application/service/run_withdrawal.hpp"
#include "korvelin-application/tests/service_fixture.hpp"
#include "korvelin-application/tests/store_fixture.hpp"

namespace korvelin::application::sqlite::testing {
namespace {

using Kind = ApplicationError::Kind;

class StoreJournals : public ::testing::TestWithParam<JournalTable> {
 protected:
  void SetUp() override { store_.emplace(open_store(dir_.file("lab.sqlite"))); }
  db::Connection& c() { return store_->connection; }
  CommandJournal journal() { return CommandJournal(c(), GetParam()); }
  std::int64_t rows(std::string_view table) {
    return c().query_one<std::int64_t>("SELECT count(*) FROM " + std::string(table)).value();
  }

  TempDir dir_;
  std::optional<TaskStore> store_;
};

const CommandResult kResult{3, std::nullopt, {7}};

TEST_P(StoreJournals, ANewIdIsRecordedAndReplayedWithItsStoredResult) {
  EXPECT_EQ(error_of(journal().find<CommandResult>("cmd-1", R"(["x",1])")), "success");
  EXPECT_FALSE(journal().find<CommandResult>("cmd-1", R"(["x",1])").value());
  ASSERT_TRUE(ok(journal().record("cmd-1", R"(["x",1])", kResult)));
  const auto replay = journal().find<CommandResult>("cmd-1", R"(["x",1])");
  ASSERT_TRUE(ok(replay));
  EXPECT_EQ(*replay, std::optional<CommandResult>(kResult));
  const auto text = journal().find_text("cmd-1", R"(["x",1])");
  ASSERT_TRUE(ok(text));
  EXPECT_EQ(**text, R"({"version":3,"fact":null,"outbox_ids":[7]})");
}

TEST_P(StoreJournals, AnyByteOfDifferenceInTheRequestIsAConflict) {
  ASSERT_TRUE(ok(journal().record("cmd-1", R"(["x",1,["a","b"]])", kResult)));
  for (const std::string_view other :
       {R"(["x",2,["a","b"]])", R"(["x",1,["b","a"]])", R"(["x", 1,["a","b"]])", R"(["x",1,["a","b"]] )", R"(["x",1])"}) {
    EXPECT_EQ(error_of(journal().find<CommandResult>("cmd-1", other)),
              vocab::application_error_text(ApplicationError(Kind::IdempotencyConflict)))
        << other;
  }
}

TEST_P(StoreJournals, AStoredResultThatDoesNotReadIsACorruptStore) {
  for (const std::string_view stored : {R"({"version":3)", R"({"version":3,"fact":null,"outbox_ids":[]}x)",
                                        R"({"fact":null,"outbox_ids":[]})", "true", ""}) {
    const std::string id = "cmd-" + std::string(stored);
    ASSERT_TRUE(ok(journal().record_text(id, "[]", stored)));
    EXPECT_EQ(error_of(journal().find<CommandResult>(id, "[]")),
              vocab::application_error_text(ApplicationError(Kind::CorruptStore)))
        << stored;
  }
  // Trailing white space is still one value.
  ASSERT_TRUE(ok(journal().record_text("spaced", "[]", "{\"version\":3,\"fact\":null,\"outbox_ids\":[]} \n")));
  EXPECT_TRUE(ok(journal().find<CommandResult>("spaced", "[]")));
}

TEST_P(StoreJournals, ASecondRowUnderOneIdIsAStorageFailure) {
  ASSERT_TRUE(ok(journal().record("cmd-1", "[1]", kResult)));
  EXPECT_EQ(error_of(journal().record("cmd-1", "[1]", kResult)),
            vocab::application_error_text(ApplicationError(Kind::Storage)));
}

TEST_P(StoreJournals, FlagResultsAreStoredAsBareLiterals) {
  ASSERT_TRUE(ok(journal().record("flag", "[]", false)));
  EXPECT_EQ(journal().find_text("flag", "[]").value(), std::optional<std::string>("false"));
}

INSTANTIATE_TEST_SUITE_P(EachTable, StoreJournals,
                         ::testing::Values(JournalTable::customization, JournalTable::execution_policy,
                                           JournalTable::material));

TEST(StoreJournalTables, OneIdInTwoJournalsIsNoConflict) {
  TempDir dir;
  TaskStore store = open_store(dir.file("lab.sqlite"));
  ASSERT_TRUE(ok(customization_journal(store.connection).record_text("same", "[1]", "true")));
  ASSERT_TRUE(ok(execution_policy_journal(store.connection).record_text("same", "[2]", "false")));
  EXPECT_FALSE(material_journal(store.connection).find_text("same", "[3]").value());
  ASSERT_TRUE(ok(material_journal(store.connection).record_text("same", "[3]", "1")));
  EXPECT_EQ(customization_journal(store.connection).find_text("same", "[1]").value(),
            std::optional<std::string>("true"));
}

TEST(StoreJournalTables, AHandoffOfNoTasksJournalsAnEmptyTransferList) {
  const domain::Principal user{"project-1", "local-user", domain::role::User{}};
  EXPECT_EQ(coordinator_handoff_request_text({}, std::nullopt, false, user),
            R"(["coordinator_handoff",[],null,{"project":"project-1","subject":"local-user","role":"User"}])");
  EXPECT_EQ(coordinator_handoff_request_text({{"t1", 3, true}}, "coord-2", true, user),
            R"(["seamless_coordinator_handoff",[{"task_id":"t1","version":3,"transfer":true}],"coord-2",)"
            R"({"project":"project-1","subject":"local-user","role":"User"}])");
}

class HandoffJournal : public application::testing::ServiceTest {};

TEST_F(HandoffJournal, ARepeatReplaysTheStoredFlagAndAnythingElseIsDamage) {
  using application::testing::kUser;
  ASSERT_TRUE(ok(coordinator_handoff(service(), kUser, "h-1", {}, std::string("coord-2"), false)));
  EXPECT_EQ(c().query_one<std::string>("SELECT result FROM customization_commands WHERE id='h-1'").value(), "true");
  EXPECT_TRUE(ok(coordinator_handoff(service(), kUser, "h-1", {}, std::string("coord-2"), false)));
  EXPECT_EQ(error_of(coordinator_handoff(service(), kUser, "h-1", {}, std::nullopt, false)), "IdempotencyConflict");
  ASSERT_TRUE(c().execute("UPDATE customization_commands SET result='yes' WHERE id='h-1'").has_value());
  EXPECT_EQ(error_of(coordinator_handoff(service(), kUser, "h-1", {}, std::string("coord-2"), false)), "CorruptStore");
}

}  // namespace
}  // namespace korvelin::application::sqlite::testing
