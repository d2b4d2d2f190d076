#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::put_file;
using korvelin::test::TempDir;

namespace {

// One of each thing that can stand where a plain file is expected.
class PlainFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    put_file(tmp / "plain", "hello");
    std::filesystem::create_directory(tmp / "dir");
    std::filesystem::create_symlink(tmp / "plain", tmp / "link");
    std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    put_file(tmp / "hard", "shared");
    std::filesystem::create_hard_link(tmp / "hard", tmp / "hard2");
  }
  TempDir tmp;
};

}  // namespace

TEST_F(PlainFileFixture, RefusesWhatIsNotASingleLinkedRegularFile) {
  struct Case {
    const char* name;
    bool single_link;
    std::optional<FsErrorKind> open_error;  // none: opens
    std::optional<FsErrorKind> check_error;
    fs::PlainFileState state = fs::PlainFileState::PlainFile;
  };
  const Case cases[] = {
      {"plain", true, {}, {}},
      {"link", true, FsErrorKind::IsLink, FsErrorKind::IsLink},
      {"dangling", true, FsErrorKind::IsLink, FsErrorKind::IsLink},
      {"dir", true, FsErrorKind::IsDirectory, FsErrorKind::IsDirectory},
      {"fifo", true, FsErrorKind::NotRegular, FsErrorKind::NotRegular},  // and never blocks
      {"hard", true, FsErrorKind::HardLinked, FsErrorKind::HardLinked},
      {"hard", false, {}, {}},
      {"missing", true, FsErrorKind::NotFound, {}, fs::PlainFileState::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.single_link ? "" : " (links allowed)"));
    const fs::PlainFileRules rules{.single_link = c.single_link};
    auto fd = fs::open_plain_file(tmp / c.name, rules);
    if (c.open_error) {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().kind, *c.open_error) << fs::describe(fd.error());
    } else {
      ASSERT_TRUE(fd) << fs::describe(fd.error());
      EXPECT_TRUE(fs::check_plain_handle(*fd, rules));
      EXPECT_NE(::fcntl(fd->get(), F_GETFD) & FD_CLOEXEC, 0);
    }
    auto state = fs::check_plain_file(tmp / c.name, rules);
    if (c.check_error) {
      ASSERT_FALSE(state);
      EXPECT_EQ(state.error().kind, *c.check_error);
    } else {
      ASSERT_TRUE(state);
      EXPECT_EQ(*state, c.state);
    }
  }
}

TEST_F(PlainFileFixture, InspectNeverFollowsALink) {
  EXPECT_EQ(fs::inspect(tmp / "link")->type, fs::EntryType::Link);
  EXPECT_EQ(fs::inspect(tmp / "dangling")->type, fs::EntryType::Link);
  EXPECT_EQ(fs::inspect(tmp / "dir")->type, fs::EntryType::Directory);
  EXPECT_EQ(fs::inspect(tmp / "fifo")->type, fs::EntryType::Other);
  EXPECT_EQ(fs::inspect(tmp / "missing")->type, fs::EntryType::Missing);
  const auto hard = fs::inspect(tmp / "hard");
  EXPECT_EQ(hard->info.links, 2u);
  EXPECT_EQ(hard->info.identity, fs::inspect(tmp / "hard2")->info.identity);
  EXPECT_NE(hard->info.identity, fs::inspect(tmp / "plain")->info.identity);
  EXPECT_EQ(fs::inspect(tmp / "plain")->info.size, 5u);
  EXPECT_EQ(fs::inspect(tmp / "file-under" / "plain").value().type, fs::EntryType::Missing);
  EXPECT_EQ(fs::inspect(tmp / "plain" / "x").error().kind, FsErrorKind::NotDirectory);
}

TEST(FsFile, BoundedReadRefusesOrCutsWhatPassesTheLimit) {
  TempDir tmp;
  put_file(tmp / "ten", "0123456789");
  put_file(tmp / "empty", "");
  struct Case {
    const char* name;
    std::size_t limit;
    fs::Oversize oversize;
    std::optional<std::string> expected;  // none: TooLarge
  };
  const Case cases[] = {
      {"ten", 10, fs::Oversize::Refuse, "0123456789"},  {"ten", 11, fs::Oversize::Refuse, "0123456789"},
      {"ten", 9, fs::Oversize::Refuse, std::nullopt},   {"ten", 9, fs::Oversize::Truncate, "012345678"},
      {"ten", 0, fs::Oversize::Refuse, std::nullopt},   {"ten", 0, fs::Oversize::Truncate, ""},
      {"empty", 0, fs::Oversize::Refuse, ""},           {"ten", SIZE_MAX, fs::Oversize::Refuse, "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    auto got = fs::read_file_bounded(tmp / c.name, c.limit, c.oversize);
    if (c.expected) {
      ASSERT_TRUE(got) << fs::describe(got.error());
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, FsErrorKind::TooLarge);
    }
  }

  // Across many read() calls: exactly at the limit passes, one byte more does not.
  const std::string big(300'000, 'b');
  put_file(tmp / "big", big);
  EXPECT_EQ(fs::read_file_bounded(tmp / "big", big.size(), fs::Oversize::Refuse).value(), big);
  EXPECT_EQ(fs::read_file_bounded(tmp / "big", big.size() - 1, fs::Oversize::Refuse).error().kind,
            FsErrorKind::TooLarge);
  EXPECT_EQ(fs::read_file_bounded(tmp / "big", 65'537, fs::Oversize::Truncate)->size(), 65'537u);
}

TEST(FsFile, DirectoryChainRefusesLinksAndFilesOnAnyLevel) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "a" / "b");
  std::filesystem::create_directory_symlink(tmp / "a", tmp / "via-link");
  put_file(tmp / "file", "x");
  const auto chain = [&](const std::string& rel, fs::MissingLevels missing) {
    return fs::check_directory_chain(tmp.path().string() + "/" + rel, missing);
  };
  EXPECT_TRUE(chain("a/b", fs::MissingLevels::Refuse));
  EXPECT_TRUE(chain("a/b/", fs::MissingLevels::Refuse));
  EXPECT_EQ(chain("via-link/b", fs::MissingLevels::Refuse).error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(chain("via-link", fs::MissingLevels::Skip).error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(chain("file", fs::MissingLevels::Refuse).error().kind, FsErrorKind::NotDirectory);
  EXPECT_EQ(chain("a/missing/deeper", fs::MissingLevels::Refuse).error().kind, FsErrorKind::NotFound);
  EXPECT_TRUE(chain("a/missing/deeper", fs::MissingLevels::Skip));
  EXPECT_EQ(chain("via-link/missing", fs::MissingLevels::Skip).error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(chain("a/../a/b", fs::MissingLevels::Refuse).error().kind, FsErrorKind::InvalidInput);
  EXPECT_EQ(fs::check_directory_chain("relative/dir", fs::MissingLevels::Skip).error().kind,
            FsErrorKind::InvalidInput);
}

TEST(FsFile, OpenOrCreateMakesTheFileOnceAndOpensItAfterwards) {
  TempDir tmp;
  auto first = fs::open_or_create_plain_file(tmp / "f", fs::WriteAccess::Append, 0600);
  ASSERT_TRUE(first) << fs::describe(first.error());
  EXPECT_TRUE(first->created);
  ASSERT_TRUE(fs::write_all(first->fd, "ab"));
  auto second = fs::open_or_create_plain_file(tmp / "f", fs::WriteAccess::ReadWrite, 0600);
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->created);
  EXPECT_EQ(fs::read_bounded(second->fd, 10, fs::Oversize::Refuse).value(), "ab");

  std::filesystem::create_symlink(tmp / "f", tmp / "link");
  EXPECT_EQ(fs::open_or_create_plain_file(tmp / "link", fs::WriteAccess::Append, 0600).error().kind,
            FsErrorKind::IsLink);
  std::filesystem::create_symlink(tmp / "target", tmp / "dangling");
  EXPECT_EQ(fs::open_or_create_plain_file(tmp / "dangling", fs::WriteAccess::Append, 0600).error().kind,
            FsErrorKind::IsLink);
  EXPECT_FALSE(std::filesystem::exists(tmp / "target")) << "a link's target is never created";
}
