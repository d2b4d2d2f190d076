#pragma once
// SIGINT and SIGTERM are the external stop: the first runs the callback once (thread
// "korvelin-signal"), then both take their earlier action again, so a second Ctrl-C ends the process.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <thread>

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/platform/error.hpp"

namespace korvelin::platform {

class StopSignalWatcher {
 public:
  using Callback = std::function<void(int signal_number)>;

  // Installs the handlers and starts the thread; the callback must not throw.
  // AlreadyWatching while another watcher lives; SignalsUnavailable or
  // ResourceUnavailable when the handlers, the pipe or the thread cannot be had.
  static std::expected<std::unique_ptr<StopSignalWatcher>, PlatformError> start(Callback on_stop);

  // Stops watching: the earlier signal actions are back and the thread is
  // joined. Must not run inside the callback.
  ~StopSignalWatcher();
  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

  // True once a stop signal has arrived (the callback has started).
  bool stop_received() const { return received_.load(); }

 private:
  StopSignalWatcher() = default;
  void run(int signal_fd, Callback on_stop);

  support::fs::UniqueFd stop_read_;
  support::fs::UniqueFd stop_write_;
  std::atomic<bool> received_{false};
  std::thread thread_;
};

// Writes to a closed pipe or socket then fail with EPIPE instead of killing
// the process. An ignored signal stays ignored across exec: whoever starts
// child programs should give them SIGPIPE's default action back.
std::expected<void, PlatformError> ignore_sigpipe();

}  // namespace korvelin::platform
