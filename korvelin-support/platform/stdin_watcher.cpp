#include "korvelin-support/platform/stdin_watcher.hpp"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <system_error>

#include "korvelin-support/platform/thread_name.hpp"

namespace korvelin::platform {

std::expected<std::unique_ptr<InputEndWatcher>, PlatformError> InputEndWatcher::start(std::function<void()> on_end,
                                                                                       int fd) {
  std::unique_ptr<InputEndWatcher> watcher(new InputEndWatcher());
  int stop_pipe[2];
  if (::pipe2(stop_pipe, O_CLOEXEC) != 0) {
    return std::unexpected(PlatformError{PlatformErrorKind::ResourceUnavailable, errno});
  }
  watcher->stop_read_.reset(stop_pipe[0]);
  watcher->stop_write_.reset(stop_pipe[1]);
  try {
    InputEndWatcher* self = watcher.get();
    watcher->thread_ = std::thread([self, fd, cb = std::move(on_end)]() mutable { self->run(fd, std::move(cb)); });
    set_thread_name(watcher->thread_.native_handle(), "korvelin-stdin");
  } catch (const std::system_error& e) {
    return std::unexpected(PlatformError{PlatformErrorKind::ResourceUnavailable, e.code().value()});
  }
  return watcher;
}

void InputEndWatcher::run(int fd, std::function<void()> on_end) {
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;  // cannot watch any more: treated as the end
    }
    if (fds[1].revents != 0) return;  // stopped: the input has not ended
    if (fds[0].revents == 0) continue;
    if (fds[0].revents & POLLNVAL) break;  // not an open descriptor
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) continue;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;  // end of input, or a read error, which counts as the end
  }
  ended_.store(true);
  if (on_end) on_end();
}

InputEndWatcher::~InputEndWatcher() {
  const char byte = 0;
  (void)!::write(stop_write_.get(), &byte, 1);
  if (thread_.joinable()) thread_.join();
}

}  // namespace korvelin::platform
