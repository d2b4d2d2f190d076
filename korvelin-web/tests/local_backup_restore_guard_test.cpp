// The start-up guard against an unfinished local restore.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvelin-web/local_backup/files.hpp"
#include "korvelin-web/local_backup/restore_guard.hpp"

namespace korvelin::web::local_backup {
namespace {

using launch::LaunchConfig;

namespace stdfs = std::filesystem;

class RestoreGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-guard-XXXXXX";
    root_ = stdfs::canonical(mkdtemp(pattern));
    private_state_ = root_ / "state" / "proj";
    registry_ = root_ / "state" / "project-registry";
    restores_ = root_ / "state" / "local-restores";
    stdfs::create_directories(private_state_);
    config_.private_state = private_state_;
  }
  void TearDown() override { stdfs::remove_all(root_); }

  void write(const std::string& name, const std::string& text) {
    stdfs::create_directories(restores_);
    std::ofstream(restores_ / name) << text;
  }
  std::string receipt(const std::string& catalog_root, const std::string& phase, int schema = 1) {
    return "{\"schema_version\":" + std::to_string(schema) + ",\"restore_id\":\"restore-preview-1\",\"catalog_root\":\"" +
           catalog_root + "\",\"phase\":\"" + phase + "\"}";
  }
  support::Result<void, LocalBackupError> check() { return check_startup(config_); }

  stdfs::path root_, private_state_, registry_, restores_;
  LaunchConfig config_;
};

TEST_F(RestoreGuard, PassesWithoutRestoresOrWithSettledOnes) {
  EXPECT_TRUE(check());
  write("restore-a.json", receipt(registry_.string(), "restored"));
  write("restore-b.json", receipt(registry_.string() + "/", "rolled_back"));
  write("restore-c.json", receipt("/elsewhere/project-registry", "applying"));
  // Files outside the name filter are never read.
  write("last-local-restore.json", "not json");
  write("backup-preview-1.json", "not json");
  write("notes.txt", "not json");
  write("restore-d.json.bak", "not json");
  // An offline restore preview shares the directory and the name prefix.
  write("restore-preview-0123.json", "{\"preview_id\":\"restore-preview-0123\",\"expected_files\":[]}");
  EXPECT_TRUE(check());
}

TEST_F(RestoreGuard, AnUnfinishedRestoreOfThisRegistryBlocks) {
  write("restore-a.json", receipt(registry_.string(), "applying"));
  auto result = check();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), errors::restore_pending());
  EXPECT_EQ(result.error().message, "本机恢复尚待核对。请使用原恢复回执中的回退命令还原配套状态，再启动 Lab。");
}

TEST_F(RestoreGuard, FailsClosedOnReceiptsItCannotRead) {
  for (const std::string& text : {std::string("not json"), receipt("/elsewhere", "restored", 2),
                                  std::string("{\"schema_version\":1,\"phase\":\"restored\"}"), std::string("[]"),
                                  std::string("{\"preview_id\":\"x\",\"phase\":\"applying\"}")}) {
    stdfs::remove_all(restores_);
    write("restore-preview-x.json", text);
    auto result = check();
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error(), errors::storage()) << text;
  }
  stdfs::remove_all(restores_);
  std::ofstream(root_ / "state" / "local-restores") << "a file";
  EXPECT_EQ(check().error(), errors::storage());
}

TEST_F(RestoreGuard, RefusesUnsafePaths) {
  stdfs::create_directories(root_ / "real-registry");
  stdfs::create_directory_symlink(root_ / "real-registry", registry_);
  EXPECT_EQ(check().error(), errors::unsafe_path_link());

  config_.private_state = "relative/state";
  EXPECT_EQ(check().error(), errors::unsafe_path_not_plain());
  config_.private_state = root_ / "state" / ".." / "state" / "proj";
  EXPECT_EQ(check().error(), errors::unsafe_path_not_plain());
}

TEST_F(RestoreGuard, ALinkedDirectoryAboveThePrivateStateIsAccepted) {
  stdfs::create_directory_symlink(root_ / "state", root_ / "linked");
  config_.private_state = root_ / "linked" / "proj";
  write("restore-a.json", receipt(registry_.string(), "applying"));
  EXPECT_EQ(check().error(), errors::restore_pending());
}

TEST_F(RestoreGuard, ReadStableRefusesHardLinksAndOversize) {
  const auto file = root_ / "f.json";
  std::ofstream(file) << "12345";
  EXPECT_EQ(files::read_stable(file, 5).value(), "12345");
  EXPECT_EQ(files::read_stable(file, 4).error(), errors::capacity());
  EXPECT_EQ(files::read_stable(root_ / "missing", 5).value(), std::nullopt);
  stdfs::create_hard_link(file, root_ / "g.json");
  EXPECT_EQ(files::read_stable(file, 5).error(), errors::unsafe_path_hard_link());
}

}  // namespace
}  // namespace korvelin::web::local_backup
