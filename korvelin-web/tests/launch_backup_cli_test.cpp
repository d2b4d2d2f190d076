// The local-backup command line: grammar, combinations, outputs, exit codes.
#include <gtest/gtest.h>

#include <vector>

#include "korvelin-web/launch/backup_cli.hpp"

namespace korvelin::web::launch::backup_cli {
namespace {

using local_backup::BackupCommand;
using local_backup::LocalBackupError;
using Argv = std::vector<std::string>;

// Records what reached the local backup and answers with a fixed outcome.
struct FakeBackup {
  std::vector<BackupCommand> seen;
  support::Result<json::Value, LocalBackupError> answer = json::Value::object();
  CommandRunner runner() {
    return [this](const BackupCommand& command) {
      seen.push_back(command);
      return answer;
    };
  }
};

const std::string kInvalid = "{\"code\":\"invalid_request\",\"message\":\"请求格式或字段不符合要求。\"}\n" +
                             std::string(usage_line());

TEST(CliBackup, HelpOnlyAsTheOneArgumentOfTheSubcommand) {
  FakeBackup backup;
  auto outcome = from_subcommand(Argv{"-h"}, backup.runner());
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.out, help_text());
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(from_subcommand(Argv{"--help"}, backup.runner()).out, help_text());
  outcome = from_subcommand(Argv{"preview", "--help"}, backup.runner());
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.err, kInvalid);
  EXPECT_EQ(run(Argv{"--local-backup", "--help"}, backup.runner()).err, kInvalid);
  EXPECT_TRUE(backup.seen.empty());
}

TEST(CliBackup, GrammarAndCombinationRefusals) {
  for (const Argv& args : std::vector<Argv>{
           {"--local-backup"},
           {"--local-backup", "Preview", "--manifest", "/m"},
           {"--local-backup", "preview"},
           {"--local-backup", "preview", "--manifest", "/m", "--confirmed"},
           {"--local-backup", "preview", "--manifest", "/m", "--preview-id", "p"},
           {"--local-backup", "preview", "--manifest", "/m", "--receipt", "/r"},
           {"--local-backup", "preview", "--manifest", "/m", "--manifest", "/m"},
           {"--local-backup", "preview", "--manifest"},
           {"--local-backup", "preview", "--manifest", "/m", ""},
           {"--local-backup", "preview", "--manifest", "/m", "--bogus"},
           {"--local-backup", "restore", "--manifest", "/m", "--confirmed"},
           {"--local-backup", "restore", "--manifest", "/m", "--confirmed", "--confirmed", "--preview-id", "p"},
           {"--local-backup", "restore", "--manifest", "/m", "--preview-id", std::string("p\xff")},
           {"--local-backup", "restore", "--receipt", "/r"},
           {"--local-backup", "rollback", "--receipt", "/r", "--manifest", "/m"},
           {"--local-backup", "rollback", "--receipt", "/r", "--preview-id", "p"},
           {"--local-backup", "rollback"},
       }) {
    FakeBackup backup;
    auto outcome = run(args, backup.runner());
    EXPECT_EQ(outcome.exit_code, 1) << ::testing::PrintToString(args);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, kInvalid) << ::testing::PrintToString(args);
    EXPECT_TRUE(backup.seen.empty());
  }
  FakeBackup backup;
  EXPECT_EQ(from_subcommand(Argv{}, backup.runner()).err, kInvalid);
}

TEST(CliBackup, AcceptedCombinationsReachTheLocalBackup) {
  struct Row { Argv args; BackupCommand command; };
  for (const Row& row : std::vector<Row>{
           {{"preview", "--manifest", "/m"}, {"preview", "/m", std::nullopt, std::nullopt, false}},
           {{"restore", "--manifest", "/m"}, {"restore", "/m", std::nullopt, std::nullopt, false}},
           {{"restore", "--preview-id", "p", "--manifest", "/m"}, {"restore", "/m", std::nullopt, "p", false}},
           {{"restore", "--manifest", "/m", "--preview-id", "p", "--confirmed"}, {"restore", "/m", std::nullopt, "p", true}},
           {{"rollback", "--receipt", "/r", "--confirmed"}, {"rollback", std::nullopt, "/r", std::nullopt, true}},
           // A value is taken whatever it holds, and an empty one is the backup's to judge.
           {{"preview", "--manifest", "--confirmed"}, {"preview", "--confirmed", std::nullopt, std::nullopt, false}},
           {{"preview", "--manifest", ""}, {"preview", "", std::nullopt, std::nullopt, false}},
       }) {
    FakeBackup backup;
    backup.answer = json::Value{{"b", json::Value::array()}, {"a", 1}};
    auto outcome = from_subcommand(row.args, backup.runner());
    EXPECT_EQ(outcome.exit_code, 0);
    EXPECT_EQ(outcome.out, "{\n  \"a\": 1,\n  \"b\": []\n}\n");
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(backup.seen.size(), 1u);
    EXPECT_EQ(backup.seen[0], row.command) << ::testing::PrintToString(row.args);
  }
}

TEST(CliBackup, OtherErrorsPrintOnlyTheJsonLine) {
  FakeBackup backup;
  backup.answer = support::fail(local_backup::errors::changed());
  auto outcome = run(Argv{"--local-backup", "rollback", "--receipt", "/r"}, backup.runner());
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "{\"code\":\"local_backup_changed\",\"message\":\"备份范围或恢复目标已变化，请重新预览后确认。\"}\n");
}

TEST(CliBackup, WithoutTheBackupOperationsTheCommandFailsClearly) {
  auto outcome = from_subcommand(Argv{"preview", "--manifest", "/m"});
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(outcome.err.starts_with("{\"code\":\"local_backup_unavailable\""));
}

}  // namespace
}  // namespace korvelin::web::launch::backup_cli
