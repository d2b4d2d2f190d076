// The service's kill-on-close binding. Every case runs in a forked child: the
// binding changes its process for good.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvelin-runtime/process/service_job.hpp"

namespace korvelin::runtime::process {
namespace {

// Runs `body` in a forked child and gives its exit status (0: all checks held;
// otherwise the number of the failed check).
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A process is gone when it no longer exists or only waits to be reaped.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::yield();
  }
  return condition();
}

TEST(ServiceJob, BindsOnceAndKeepsTheOutcome) {
  EXPECT_EQ(in_child([] {
              if (service_job_binding()) return 1;
              auto first = bind_service_job();
              if (first.status != ServiceJobStatus::Bound || first.sys_errno != 0) return 2;
              int subreaper = 0;
              if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper, 0, 0, 0) != 0 || subreaper != 1) return 3;
              if (bind_service_job() != first) return 4;
              if (service_job_binding() != first) return 5;
              return 0;
            }),
            0);
}

TEST(ServiceJob, DirectChildrenDieWithAKilledService) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t service = fork();
  if (service == 0) {
    close(pipe_fds[0]);
    bind_service_job();
    pid_t self = getpid();
    pid_t child = fork();
    if (child == 0) {
      if (!join_service_job_in_child(self)) _exit(1);
      execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
      _exit(127);
    }
    (void)!write(pipe_fds[1], &child, sizeof child);
    for (;;) pause();
  }
  close(pipe_fds[1]);
  pid_t child = 0;
  ASSERT_EQ(read(pipe_fds[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
  close(pipe_fds[0]);
  // The child leads a process group of its own.
  ASSERT_TRUE(wait_until([&] { return getpgid(child) == child; }, std::chrono::seconds(10)));
  EXPECT_FALSE(process_gone(child));

  ASSERT_EQ(kill(service, SIGKILL), 0);
  int status = 0;
  waitpid(service, &status, 0);
  EXPECT_TRUE(wait_until([&] { return process_gone(child); }, std::chrono::seconds(10)));
  if (!process_gone(child)) kill(child, SIGKILL);
}

TEST(ServiceJob, PdfHelperLimitsRefuseNewProcessesButNotThreads) {
  EXPECT_EQ(in_child([] {
              const JobLimits limits{536'870'912, 8};
              auto first = bind_pdf_helper_job(limits);
              if (!first.bound || first.limits != limits) return 1;
              rlimit cpu{}, memory{};
              getrlimit(RLIMIT_CPU, &cpu);
              getrlimit(RLIMIT_AS, &memory);
              if (cpu.rlim_cur != 8 || cpu.rlim_max != 8) return 2;
              if (memory.rlim_cur != 536'870'912 || memory.rlim_max != 536'870'912) return 3;
              pid_t pid = fork();
              if (pid == 0) _exit(0);
              if (pid != -1 || errno != EPERM) return 4;
              bool ran = false;
              std::thread([&] { ran = true; }).join();
              if (!ran) return 5;
              // A later call with other limits gets the first ones back.
              if (bind_pdf_helper_job(JobLimits{1, 1}) != first) return 6;
              return 0;
            }),
            0);
}

TEST(ServiceJob, StatusNamesAndTexts) {
  EXPECT_EQ(service_job_status_name(ServiceJobStatus::DescendantBindingUnsupported), "descendant_binding_unsupported");
  EXPECT_EQ(service_job_status_name(ServiceJobStatus::JobCreateFailed), "job_create_failed");
  EXPECT_EQ(service_job_status_name(ServiceJobStatus::JobConfigureFailed), "job_configure_failed");
  EXPECT_EQ(service_job_status_name(ServiceJobStatus::JobAssignFailed), "job_assign_failed");
  EXPECT_EQ(service_job_status_text(ServiceJobStatus::Bound), "");
  EXPECT_EQ(service_job_status_text(ServiceJobStatus::DescendantBindingUnsupported),
            "binding started processes to this process's lifetime is not implemented on this platform");
}

}  // namespace
}  // namespace korvelin::runtime::process
