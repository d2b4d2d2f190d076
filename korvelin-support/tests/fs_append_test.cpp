#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "korvelin-support/fs/append.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::get_file;
using korvelin::test::mode_of;
using korvelin::test::put_file;
using korvelin::test::TempDir;

TEST(FsAppend, AppendsWholeLinesToAPrivateFile) {
  TempDir tmp;
  const auto journal = tmp / "web-lifecycle.jsonl";
  ASSERT_TRUE(fs::append_line(journal, R"({"event":"started"})"));
  ASSERT_TRUE(fs::append_line(journal, R"({"event":"candidate"})", {.sync = false}));
  EXPECT_EQ(get_file(journal), "{\"event\":\"started\"}\n{\"event\":\"candidate\"}\n");
  EXPECT_EQ(mode_of(journal), 0600u);

  EXPECT_EQ(fs::append_line(journal, "two\nlines").error().kind, FsErrorKind::InvalidInput);
  EXPECT_EQ(get_file(journal).size(), 42u) << "a refused line writes nothing";
}

TEST(FsAppend, RefusesLinksDirectoriesAndHardLinkedJournals) {
  TempDir tmp;
  put_file(tmp / "elsewhere", "");
  std::filesystem::create_symlink(tmp / "elsewhere", tmp / "link");
  std::filesystem::create_directory(tmp / "dir");
  put_file(tmp / "hard", "");
  std::filesystem::create_hard_link(tmp / "hard", tmp / "hard2");
  EXPECT_EQ(fs::append_line(tmp / "link", "x").error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(fs::append_line(tmp / "dir", "x").error().kind, FsErrorKind::IsDirectory);
  EXPECT_EQ(fs::append_line(tmp / "hard", "x").error().kind, FsErrorKind::HardLinked);
  EXPECT_EQ(get_file(tmp / "elsewhere"), "");
  EXPECT_EQ(get_file(tmp / "hard"), "");
}

// Lines far longer than a pipe buffer or a page, from threads and from
// processes at once: every line must come out whole.
TEST(FsAppend, ConcurrentLongLinesNeverInterleave) {
  TempDir tmp;
  const auto journal = tmp / "journal.jsonl";
  constexpr int kThreads = 4, kProcesses = 3, kLines = 40;
  constexpr std::size_t kFill = 70'000;
  const auto line_of = [&](int writer, int n) {
    return "w" + std::to_string(writer) + "-" + std::to_string(n) + ":" +
           std::string(kFill + static_cast<std::size_t>(n), static_cast<char>('a' + writer));
  };
  const auto append_all = [&](int writer) {
    for (int n = 0; n < kLines; ++n) {
      if (!fs::append_line(journal, line_of(writer, n), {.sync = false})) return false;
    }
    return true;
  };

  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(korvelin::test::fork_child([&, p] { return append_all(kThreads + p) ? 0 : 1; }));
  }
  std::vector<std::thread> threads;
  std::vector<char> ok(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { ok[t] = append_all(t); });
  for (auto& t : threads) t.join();
  for (pid_t pid : children) EXPECT_TRUE(korvelin::test::wait_child(pid).exited_with(0));
  for (char o : ok) EXPECT_TRUE(o);

  std::map<std::string, int> seen;
  std::istringstream in(get_file(journal));
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    ASSERT_NE(colon, std::string::npos) << line.substr(0, 40);
    const std::string tag = line.substr(0, colon);
    const int writer = std::stoi(tag.substr(1));
    const int n = std::stoi(tag.substr(tag.find('-') + 1));
    ASSERT_EQ(line, line_of(writer, n)) << "line " << tag << " is torn";
    ++seen[tag];
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>((kThreads + kProcesses) * kLines));
  for (const auto& [tag, count] : seen) EXPECT_EQ(count, 1) << tag;
}
