#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "korvelin-support/platform/signals.hpp"
#include "korvelin-support/platform/stdin_watcher.hpp"
#include "korvelin-support/tests/fs_test_util.hpp"

namespace platform = korvelin::platform;
using namespace std::chrono_literals;

namespace {

// A flag that a watcher's thread sets and the test waits for.
class Event {
 public:
  void set() {
    {
      std::lock_guard lock(m_);
      set_ = true;
    }
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, timeout, [&] { return set_; });
  }
  bool is_set() {
    std::lock_guard lock(m_);
    return set_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

bool some_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

}  // namespace

TEST(PlatformInputEnd, ReportsTheEndOfAPipeOnceAndIgnoresItsBytes) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Event ended;
  int calls = 0;
  auto watcher = platform::InputEndWatcher::start(
      [&] {
        ++calls;
        ended.set();
      },
      fds[0]);
  ASSERT_TRUE(watcher);
  ASSERT_EQ(::write(fds[1], "bytes", 5), 5);
  EXPECT_FALSE((*watcher)->ended()) << "bytes are not the end";
  EXPECT_TRUE(some_thread_named("korvelin-stdin"));

  ::close(fds[1]);
  ASSERT_TRUE(ended.wait(10s));
  EXPECT_TRUE((*watcher)->ended());
  watcher->reset();
  EXPECT_EQ(calls, 1);
  ::close(fds[0]);
}

TEST(PlatformInputEnd, InputAlreadyAtItsEndIsReportedAtOnce) {
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  Event ended;
  auto watcher = platform::InputEndWatcher::start([&] { ended.set(); }, null_fd);
  ASSERT_TRUE(watcher);
  EXPECT_TRUE(ended.wait(10s));
  watcher->reset();
  ::close(null_fd);
}

TEST(PlatformInputEnd, StoppingWhileInputStaysOpenJoinsWithoutACallback) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Event ended;
  auto watcher = platform::InputEndWatcher::start([&] { ended.set(); }, fds[0]);
  ASSERT_TRUE(watcher);
  watcher->reset();  // returns although nothing was ever written or closed
  EXPECT_FALSE(ended.is_set());
  ::close(fds[0]);
  ::close(fds[1]);
}

// Each case runs in a child: the first signal must reach the callback, the
// second must end the child with its default action.
TEST(PlatformSignals, FirstStopSignalRunsTheCallbackAndTheSecondEndsTheProcess) {
  const std::pair<int, int> cases[] = {{SIGTERM, SIGINT}, {SIGINT, SIGINT}, {SIGINT, SIGTERM}};
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(std::string(strsignal(first)) + " then " + strsignal(second));
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t pid = korvelin::test::fork_child([&, first = first, second = second] {
      // A test run started in the background by a shell inherits SIGINT
      // ignored, and the watcher rightly gives back what it found.
      ::signal(SIGINT, SIG_DFL);
      ::signal(SIGTERM, SIG_DFL);
      Event called;
      auto watcher = platform::StopSignalWatcher::start([&](int signal_number) {
        const char byte = static_cast<char>(signal_number);
        (void)!::write(report[1], &byte, 1);
        called.set();
      });
      if (!watcher) return 10;
      ::raise(first);
      if (!called.wait(10s)) return 11;
      ::raise(second);
      return 12;  // still alive: the second signal was caught again
    });
    ::close(report[1]);
    const auto got = korvelin::test::read_byte(report[0], 10s);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, static_cast<char>(first));
    const auto end = korvelin::test::wait_child(pid);
    EXPECT_TRUE(end.killed_by(second)) << "status " << end.status;
    ::close(report[0]);
  }
}

TEST(PlatformSignals, StoppingTheWatcherGivesBackTheEarlierActions) {
  const pid_t pid = korvelin::test::fork_child([] {
    std::signal(SIGINT, SIG_IGN);
    {
      auto watcher = platform::StopSignalWatcher::start([](int) { ::_exit(20); });
      if (!watcher) return 10;
      struct sigaction now {};
      ::sigaction(SIGINT, nullptr, &now);
      if (now.sa_handler == SIG_IGN) return 11;
    }
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    if (now.sa_handler != SIG_IGN) return 12;
    ::raise(SIGTERM);  // default again: the child ends here, no callback
    return 13;
  });
  EXPECT_TRUE(korvelin::test::wait_child(pid).killed_by(SIGTERM));
}

TEST(PlatformSignals, OnlyOneWatcherAtATime) {
  auto first = platform::StopSignalWatcher::start([](int) {});
  ASSERT_TRUE(first);
  auto second = platform::StopSignalWatcher::start([](int) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, platform::PlatformErrorKind::AlreadyWatching);
  EXPECT_FALSE((*first)->stop_received());
  first->reset();
  EXPECT_TRUE(platform::StopSignalWatcher::start([](int) {}));
}
