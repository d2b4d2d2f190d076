#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "korvelin-support/fs/lock.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace fs = korvelin::support::fs;
using fs::FsErrorKind;
using korvelin::test::mode_of;
using korvelin::test::put_file;
using korvelin::test::TempDir;
using namespace std::chrono_literals;

TEST(FsLock, ASecondOpenInTheSameProcessConflicts) {
  TempDir tmp;
  const auto path = tmp / "owner.lock";
  auto first = fs::try_lock_exclusive(path);
  ASSERT_TRUE(first) << fs::describe(first.error());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(first->info()->size, 0u);

  EXPECT_EQ(fs::try_lock_exclusive(path).error().kind, FsErrorKind::WouldBlock);
  // Closing some other descriptor of the file (which ends an fcntl lock) must
  // leave this lock in place.
  ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(fs::try_lock_exclusive(path, {.open = fs::LockFileOpen::ExistingOnly}).error().kind,
            FsErrorKind::WouldBlock);

  first->release();
  EXPECT_FALSE(first->held());
  auto second = fs::try_lock_exclusive(path, {.open = fs::LockFileOpen::ExistingOnly});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->held());
}

TEST(FsLock, RefusesUnsafeLockFilesAndCreatesOnlyWhenAsked) {
  TempDir tmp;
  EXPECT_EQ(fs::try_lock_exclusive(tmp / "absent", {.open = fs::LockFileOpen::ExistingOnly}).error().kind,
            FsErrorKind::NotFound);
  EXPECT_FALSE(std::filesystem::exists(tmp / "absent"));

  put_file(tmp / "real.lock", "");
  std::filesystem::create_symlink(tmp / "real.lock", tmp / "link.lock");
  std::filesystem::create_directory(tmp / "dir.lock");
  put_file(tmp / "hard.lock", "");
  std::filesystem::create_hard_link(tmp / "hard.lock", tmp / "hard2.lock");
  EXPECT_EQ(fs::try_lock_exclusive(tmp / "link.lock").error().kind, FsErrorKind::IsLink);
  EXPECT_EQ(fs::lock_exclusive(tmp / "dir.lock").error().kind, FsErrorKind::IsDirectory);
  EXPECT_EQ(fs::try_lock_exclusive(tmp / "hard.lock").error().kind, FsErrorKind::HardLinked);

  // Content is the caller's to judge (lock files are expected to stay empty).
  put_file(tmp / "full.lock", "x");
  auto full = fs::try_lock_exclusive(tmp / "full.lock");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->info()->size, 1u);
}

TEST(FsLock, WaitingLockIsGrantedWhenTheHolderReleases) {
  TempDir tmp;
  const auto path = tmp / "manifest.lock";
  auto held = fs::try_lock_exclusive(path);
  ASSERT_TRUE(held);

  std::mutex m;
  std::condition_variable cv;
  bool started = false, acquired = false, failed = false;
  std::thread waiter([&] {
    {
      std::lock_guard lock(m);
      started = true;
    }
    cv.notify_all();
    auto got = fs::lock_exclusive(path);
    std::lock_guard lock(m);
    (got ? acquired : failed) = true;
    cv.notify_all();
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return started; }));
    EXPECT_FALSE(acquired || failed) << "granted while another open file held it";
  }
  held->release();
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, 10s, [&] { return acquired || failed; }));
    EXPECT_TRUE(acquired);
  }
  waiter.join();
}

TEST(FsLock, ProcessesRacingForOneLockHaveExactlyOneWinner) {
  TempDir tmp;
  const auto path = tmp / "owner.lock";
  constexpr int kRacers = 4;
  int go[2], report[2], hold[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(hold), 0);

  std::vector<pid_t> racers;
  for (int i = 0; i < kRacers; ++i) {
    racers.push_back(korvelin::test::fork_child([&] {
      ::close(go[1]);
      ::close(hold[1]);
      char c;
      (void)!::read(go[0], &c, 1);  // released all at once when the parent closes the pipe
      auto lock = fs::try_lock_exclusive(path);
      const char verdict = lock ? 'W' : lock.error().kind == FsErrorKind::WouldBlock ? 'L' : 'E';
      (void)!::write(report[1], &verdict, 1);
      if (lock) (void)!::read(hold[0], &c, 1);  // the winner holds until told
      return 0;
    }));
  }
  ::close(go[0]);
  ::close(go[1]);
  int winners = 0, losers = 0;
  for (int i = 0; i < kRacers; ++i) {
    const auto verdict = korvelin::test::read_byte(report[0], 10s);
    ASSERT_TRUE(verdict.has_value());
    winners += *verdict == 'W';
    losers += *verdict == 'L';
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(losers, kRacers - 1);
  EXPECT_EQ(fs::try_lock_exclusive(path).error().kind, FsErrorKind::WouldBlock) << "the winner still holds it";

  ::close(hold[1]);
  for (pid_t pid : racers) EXPECT_TRUE(korvelin::test::wait_child(pid).exited_with(0));
  EXPECT_TRUE(fs::try_lock_exclusive(path)) << "a process that ends gives its lock up";
  for (int fd : {report[0], report[1], hold[0]}) ::close(fd);
}
