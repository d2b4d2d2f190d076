#include "korvelin-support/platform/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "korvelin-support/platform/thread_name.hpp"

namespace korvelin::platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Written before the handlers are installed and only read by them.
struct sigaction g_previous[2];
// Where the handler reports; -1 while no watcher runs.
std::atomic<int> g_report_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free report slot");

std::mutex g_mutex;
bool g_watching = false;
// The handler's pipe lives as long as the process: closing it could race with
// a handler that has already read the descriptor.
int g_pipe[2] = {-1, -1};

void restore_previous_actions() {
  for (int i = 0; i < 2; ++i) ::sigaction(kStopSignals[i], &g_previous[i], nullptr);
}

extern "C" void on_stop_signal(int signal_number) {
  const int saved_errno = errno;
  restore_previous_actions();  // sigaction is async-signal-safe
  const int fd = g_report_fd.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

void drain(int fd) {
  unsigned char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

bool wait_readable_forever(int a, int b, short& a_events, short& b_events) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  a_events = fds[0].revents;
  b_events = fds[1].revents;
  return true;
}

}  // namespace

std::expected<std::unique_ptr<StopSignalWatcher>, PlatformError> StopSignalWatcher::start(Callback on_stop) {
  std::lock_guard lock(g_mutex);
  if (g_watching) return std::unexpected(PlatformError{PlatformErrorKind::AlreadyWatching, 0});
  if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected(PlatformError{PlatformErrorKind::ResourceUnavailable, errno});
  }
  drain(g_pipe[0]);  // a signal reported after an earlier watcher stopped

  std::unique_ptr<StopSignalWatcher> watcher(new StopSignalWatcher());
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(PlatformError{PlatformErrorKind::ResourceUnavailable, errno});
  }
  watcher->stop_read_.reset(stop_pipe[0]);
  watcher->stop_write_.reset(stop_pipe[1]);

  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : kStopSignals) sigaddset(&action.sa_mask, signal_number);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kStopSignals[i], nullptr, &g_previous[i]) != 0) {
      return std::unexpected(PlatformError{PlatformErrorKind::SignalsUnavailable, errno});
    }
  }
  g_report_fd.store(g_pipe[1]);
  for (int i = 0; i < 2; ++i) {
    if (::sigaction(kStopSignals[i], &action, nullptr) != 0) {
      const int err = errno;
      restore_previous_actions();
      g_report_fd.store(-1);
      return std::unexpected(PlatformError{PlatformErrorKind::SignalsUnavailable, err});
    }
  }

  try {
    StopSignalWatcher* self = watcher.get();
    watcher->thread_ = std::thread([self, fd = g_pipe[0], cb = std::move(on_stop)]() mutable {
      self->run(fd, std::move(cb));
    });
    set_thread_name(watcher->thread_.native_handle(), "korvelin-signal");
  } catch (const std::system_error& e) {
    restore_previous_actions();
    g_report_fd.store(-1);
    return std::unexpected(PlatformError{PlatformErrorKind::ResourceUnavailable, e.code().value()});
  }
  g_watching = true;
  return watcher;
}

void StopSignalWatcher::run(int signal_fd, Callback on_stop) {
  for (;;) {
    short signal_events = 0, stop_events = 0;
    if (!wait_readable_forever(signal_fd, stop_read_.get(), signal_events, stop_events)) return;
    if (stop_events != 0) return;
    if (signal_events == 0) continue;
    unsigned char byte = 0;
    const ssize_t got = ::read(signal_fd, &byte, 1);
    if (got != 1) continue;  // another reader was quicker, or a spurious wake-up
    received_.store(true);
    if (on_stop) on_stop(byte);
    return;  // the handlers are gone: nothing more can arrive
  }
}

StopSignalWatcher::~StopSignalWatcher() {
  std::lock_guard lock(g_mutex);
  restore_previous_actions();
  g_report_fd.store(-1);
  const char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
  g_watching = false;
}

std::expected<void, PlatformError> ignore_sigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGPIPE, &action, nullptr) != 0) {
    return std::unexpected(PlatformError{PlatformErrorKind::SignalsUnavailable, errno});
  }
  return {};
}

}  // namespace korvelin::platform
