#include "korvelin-web/app_update/browser.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "korvelin-runtime/process/service_job.hpp"
#include "korvelin-support/platform/thread_name.hpp"

namespace korvelin::web::app_update {
namespace {

// Starts the opener; gives its pid or the error text. A failed exec is
// reported by the child through a close-on-exec pipe, which a successful
// exec closes without a byte.
support::Result<pid_t, OpenError> start_opener(const std::string& program, const std::string& argument) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return support::fail(OpenError{std::strerror(errno)});
  const pid_t parent = getpid();
  const pid_t child = fork();
  if (child < 0) {
    const int err = errno;
    close(report[0]);
    close(report[1]);
    return support::fail(OpenError{std::strerror(err)});
  }
  if (child == 0) {
    close(report[0]);
    if (!runtime::process::join_service_job_in_child(parent)) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    const int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, STDIN_FILENO);
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execlp(program.c_str(), program.c_str(), argument.c_str(), static_cast<char*>(nullptr));
    const int err = errno;
    (void)!write(report[1], &err, sizeof err);
    _exit(127);
  }
  close(report[1]);
  int err = 0;
  ssize_t got;
  do {
    got = read(report[0], &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == static_cast<ssize_t>(sizeof err)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return support::fail(OpenError{program + ": " + std::strerror(err)});
  }
  return child;
}

}  // namespace

support::Result<void, OpenError> open_in_browser(std::string_view target, std::string_view opener) {
  // The opener is started and reaped by one thread of its own: the child's
  // death signal follows the thread that forked it, so that thread must live
  // as long as the child.
  std::promise<support::Result<void, OpenError>> started;
  auto outcome = started.get_future();
  try {
    std::thread([program = std::string(opener), argument = std::string(target), started = std::move(started)]() mutable {
      platform::set_current_thread_name("korvelin-update-browser-reaper");
      auto child = start_opener(program, argument);
      if (!child) {
        started.set_value(support::fail(child.error()));
        return;
      }
      started.set_value({});
      while (waitpid(*child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& error) {
    return support::fail(OpenError{error.what()});
  }
  return outcome.get();
}

}  // namespace korvelin::web::app_update
