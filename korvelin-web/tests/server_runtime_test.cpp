// The I/O pool is sized by the CPUs the process may run on, not by the
// machine's hardware threads, and stays small for a local service.
#include <gtest/gtest.h>
#include <sched.h>

#include <vector>

#include "korvelin-web/server/runtime.hpp"

namespace korvelin::web::server {
namespace {

TEST(RuntimeSizing, FollowsTheUsableCpusUpToTheCap) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases = {
      {0, 1}, {1, 1}, {2, 2}, {3, 3}, {kMaxIoThreads, kMaxIoThreads}, {kMaxIoThreads + 1, kMaxIoThreads}, {256, kMaxIoThreads}};
  for (const auto& [cpus, threads] : cases) EXPECT_EQ(io_threads_for(cpus), threads) << cpus << " cpus";
}

// Restores the calling thread's affinity when the test ends.
class PinnedThread {
 public:
  PinnedThread() { ok_ = ::sched_getaffinity(0, sizeof saved_, &saved_) == 0; }
  ~PinnedThread() {
    if (ok_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  // Pins to the first `count` CPUs of the saved mask; false when it has fewer.
  bool pin_to(std::size_t count) {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::size_t taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ++taken;
      }
    }
    return ok_ && taken == count && ::sched_setaffinity(0, sizeof set, &set) == 0;
  }

 private:
  cpu_set_t saved_{};
  bool ok_ = false;
};

TEST(RuntimeSizing, ADefaultRuntimeFollowsTheAffinityOfTheProcess) {
  PinnedThread pinned;
  ASSERT_TRUE(pinned.pin_to(1));
  EXPECT_EQ(Runtime(0, 1).io_thread_count(), 1u);
  if (pinned.pin_to(2)) {
    EXPECT_EQ(Runtime(0, 1).io_thread_count(), 2u);
  }
  // An explicit count is kept as given.
  EXPECT_EQ(Runtime(3, 1).io_thread_count(), 3u);
}

}  // namespace
}  // namespace korvelin::web::server
