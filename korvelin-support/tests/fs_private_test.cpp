#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "korvelin-support/fs/append.hpp"
#include "korvelin-support/fs/lock.hpp"
#include "korvelin-support/fs/private.hpp"
#include "korvelin-support/fs/write.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::mode_of;
using korvelin::test::put_file;
using korvelin::test::TempDir;
using korvelin::test::UmaskGuard;

TEST(FsPrivate, ModesAreExactWhateverTheUmask) {
  for (const mode_t mask : {0000, 0022, 0077, 0777}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    TempDir tmp;
    UmaskGuard guard(mask);
    ASSERT_TRUE(fs::create_private_directories(tmp / "state" / "conversations"));
    EXPECT_EQ(mode_of(tmp / "state"), 0700u);
    EXPECT_EQ(mode_of(tmp / "state" / "conversations"), 0700u);
    ASSERT_TRUE(fs::write_new_file(tmp / "new", "x"));
    ASSERT_TRUE(fs::write_atomic(tmp / "rec", "x", {.temp_prefix = "web-record-"}));
    ASSERT_TRUE(fs::append_line(tmp / "journal", "x"));
    ASSERT_TRUE(fs::try_lock_exclusive(tmp / "owner.lock"));
    for (const char* name : {"new", "rec", "journal", "owner.lock"}) EXPECT_EQ(mode_of(tmp / name), 0600u) << name;
  }
}

TEST(FsPrivate, CreatesMissingLevelsAndRefusesALinkOrFileInTheDirectorysPlace) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  std::filesystem::permissions(tmp / "real", std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "home-link");
  put_file(tmp / "file", "x");

  // A linked parent is followed; existing levels keep their modes.
  ASSERT_TRUE(fs::create_private_directories(tmp / "home-link" / "a" / "b"));
  EXPECT_EQ(mode_of(tmp / "real" / "a" / "b"), 0700u);
  EXPECT_EQ(mode_of(tmp / "real"), 0755u);
  EXPECT_TRUE(fs::create_private_directories(tmp / "real" / "a" / "b")) << "already there";

  const std::string t = tmp.path().string();
  struct Case {
    std::string path;
    FsErrorKind error;
  };
  const Case cases[] = {
      {t + "/home-link", FsErrorKind::IsLink},
      {t + "/file", FsErrorKind::NotDirectory},
      {t + "/file/sub", FsErrorKind::NotDirectory},
      {t + "/real/../x", FsErrorKind::InvalidInput},
      {"relative/dir", FsErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    auto got = fs::create_private_directories(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().kind, c.error) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(tmp / "x"));
}

TEST(FsPrivate, ProtectsOnlyTheUsersOwnPlainDirectoriesAndFiles) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "root");
  std::filesystem::permissions(tmp / "root", std::filesystem::perms(0755));
  std::filesystem::create_directory_symlink(tmp / "root", tmp / "link");
  put_file(tmp / "file", "x");

  ASSERT_TRUE(fs::protect_private_directory(tmp / "root"));
  EXPECT_EQ(mode_of(tmp / "root"), 0700u);
  EXPECT_EQ(fs::protect_private_directory(tmp / "link").error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(fs::protect_private_directory(tmp / "file").error().kind, FsErrorKind::NotDirectory);
  EXPECT_EQ(fs::protect_private_directory(tmp / "missing").error().kind, FsErrorKind::NotFound);

  auto fd = fs::open_plain_file(tmp / "file");
  ASSERT_TRUE(fd);
  ASSERT_TRUE(fs::protect_private_file(*fd));
  EXPECT_EQ(mode_of(tmp / "file"), 0600u);
  EXPECT_TRUE(fs::check_owned_by_current_user(tmp / "file"));
  EXPECT_EQ(fs::check_owned_by_current_user(tmp / "missing").error().kind, FsErrorKind::NotFound);
}

TEST(FsPrivate, SomeoneElsesEntryIsNotOwned) {
  TempDir tmp;
  std::filesystem::path foreign = "/";  // root's, when the tests do not run as root
  if (::geteuid() == 0) {
    foreign = tmp / "foreign";
    std::filesystem::create_directory(foreign);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  }
  EXPECT_EQ(fs::check_owned_by_current_user(foreign).error().kind, FsErrorKind::NotOwned);
  EXPECT_EQ(fs::protect_private_directory(foreign).error().kind, FsErrorKind::NotOwned);
}
