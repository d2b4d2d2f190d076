#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "korvelin-support/platform/cpus.hpp"
#include "korvelin-support/platform/executable.hpp"
#include "korvelin-support/platform/signals.hpp"
#include "korvelin-support/platform/thread_name.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace platform = korvelin::platform;

TEST(PlatformThreadName, LongNamesAreCutToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(platform::fit_thread_name("korvelin-stdin"), "korvelin-stdin");
  EXPECT_EQ(platform::fit_thread_name("korvelin-native-session"), "korvelin-native");
  EXPECT_EQ(platform::fit_thread_name("korvelin-abcde\xE6\x97\xA5"), "korvelin-abcde");  // never half a character

  std::string seen;
  std::thread([&] {
    platform::set_current_thread_name("korvelin-directory-picker");
    seen = platform::current_thread_name();
  }).join();
  EXPECT_EQ(seen, "korvelin-direct");
}

TEST(PlatformExecutable, FindsTheRunningProgramAndItsDirectory) {
  const auto exe = platform::current_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
  EXPECT_EQ(platform::executable_directory().value(), exe->parent_path());
  EXPECT_EQ(platform::beside_executable("korvelin-bridge").value(), exe->parent_path() / "korvelin-bridge");
}

TEST(PlatformSignals, IgnoringSigpipeTurnsAWriteToAClosedPipeIntoEpipe) {
  const pid_t pid = korvelin::test::fork_child([] {
    if (!platform::ignore_sigpipe()) return 10;
    int fds[2];
    if (::pipe(fds) != 0) return 11;
    ::close(fds[0]);
    const char byte = 'x';
    return ::write(fds[1], &byte, 1) < 0 && errno == EPIPE ? 0 : 12;
  });
  EXPECT_TRUE(korvelin::test::wait_child(pid).exited_with(0));
}

TEST(PlatformCpus, CountFollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(korvelin::platform::usable_cpu_count(), static_cast<std::size_t>(CPU_COUNT(&saved)));

  // Narrowed to one CPU on this thread (as `taskset -c N` would), the count follows.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(korvelin::platform::usable_cpu_count(), 1u);
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
}
