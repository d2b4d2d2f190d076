#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::TempDir;

TEST(FsPath, ComparesByWholeComponentsByteForByte) {
  struct Case {
    const char* inner;
    const char* outer;
    bool within;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true, true},
      {"/a/b/", "/a//b", true, true},
      {"/a/./b", "/a/b", true, true},
      {"/a/b/c", "/a/b", true, false},
      {"/a/bc", "/a/b", false, false},  // a longer name is not a child
      {"/a/b", "/a/b/c", false, false},
      {"/A/b", "/a/b", false, false},   // no case folding
      {"a/b", "/a/b", false, false},    // relative never equals absolute
      {"/", "/", true, true},
      {"/x", "/", true, false},
      {"/a/../b", "/b", false, false},  // lexical: ".." is a name here
      {"/a\\b", "/a", false, false},    // a backslash is part of the name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inner) + " vs " + c.outer);
    EXPECT_EQ(fs::is_within(c.inner, c.outer), c.within);
    EXPECT_EQ(fs::same_path(c.inner, c.outer), c.same);
    EXPECT_EQ(fs::same_path(c.outer, c.inner), c.same);
    EXPECT_EQ(fs::paths_overlap(c.inner, c.outer), c.within || fs::is_within(c.outer, c.inner));
    EXPECT_EQ(fs::paths_overlap(c.outer, c.inner), fs::paths_overlap(c.inner, c.outer));
  }
}

TEST(FsPath, NormalizesLexically) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a//b/./c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/..", "/"},       {"/../a", "/a"},
      {"a/../../b", "../b"},    {"", "."},             {"./", "."},        {"/", "/"},
      {"a/b/..", "a"},          {"//a", "/a"},         {"../..", "../.."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(fs::normalize_lexical(in).native(), out) << in;
}

TEST(FsPath, ComponentsAndDotChecks) {
  EXPECT_EQ(fs::components("/a//./b/"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(fs::components("a/../b"), (std::vector<std::string_view>{"a", "..", "b"}));
  EXPECT_TRUE(fs::has_dot_component("/a/./b"));
  EXPECT_TRUE(fs::has_dot_component("/a/.."));
  EXPECT_FALSE(fs::has_dot_component("/a/.b/b."));
  EXPECT_TRUE(fs::has_parent_component("/a/../b"));
  EXPECT_FALSE(fs::has_parent_component("/a/./b/...")) << "\"...\" is an ordinary name";
  EXPECT_TRUE(fs::is_absolute("/x"));
  EXPECT_FALSE(fs::is_absolute("x/"));
  EXPECT_FALSE(fs::is_absolute(""));
}

TEST(FsPath, CanonicalResolvesLinksAndNeedsAnExistingPath) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  EXPECT_EQ(fs::canonical_path(tmp / "link").value(), tmp / "real");
  EXPECT_EQ(fs::canonical_path(tmp.path().string() + "//link/./").value(), tmp / "real");
  EXPECT_EQ(fs::canonical_path(tmp / "missing").error().kind, FsErrorKind::NotFound);
  EXPECT_EQ(fs::canonical_path(std::string("/tmp\0/x", 7)).error().kind, FsErrorKind::InvalidInput);
}

TEST(FsPath, CanonicalAllowingMissingAppendsTheNamesThatDoNotExistYet) {
  TempDir tmp;
  std::filesystem::create_directory(tmp / "real");
  std::filesystem::create_directory_symlink(tmp / "real", tmp / "link");
  korvelin::test::put_file(tmp / "file", "x");
  std::filesystem::create_symlink(tmp / "nowhere", tmp / "dangling");

  struct Case {
    std::string path;
    std::string expected;  // empty when an error is expected
    FsErrorKind error = FsErrorKind::Io;
  };
  const std::string t = tmp.path().string();
  const Case cases[] = {
      {t + "/real", t + "/real"},
      {t + "/link/a/b", t + "/real/a/b"},
      {t + "/./link//a/", t + "/real/a"},
      {t + "/file/a", "", FsErrorKind::NotDirectory},
      {t + "/dangling", "", FsErrorKind::NotFound},
      {"relative/a", "", FsErrorKind::InvalidInput},
      {t + "/real/../real/a", "", FsErrorKind::InvalidInput},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto got = fs::canonical_allowing_missing(c.path);
    if (c.expected.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind, c.error);
    } else {
      ASSERT_TRUE(got) << fs::describe(got.error());
      EXPECT_EQ(got->native(), c.expected);
    }
  }

  // A path gets the same form before and after its missing levels are made.
  const auto before = fs::canonical_allowing_missing(tmp / "link" / "x" / "y");
  std::filesystem::create_directories(tmp / "real" / "x" / "y");
  EXPECT_EQ(before.value(), fs::canonical_allowing_missing(tmp / "link" / "x" / "y").value());
}
