#pragma once
// Notices the end of an input stream (standard input by default): a thread
// named "korvelin-stdin" reads and drops whatever arrives until a read gives
// end of input or fails, then runs the callback once. Destroying the watcher
// stops the thread at once, even while no input comes, and joins it.
#include <unistd.h>

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <thread>

#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/platform/error.hpp"

namespace korvelin::platform {

class InputEndWatcher {
 public:
  // `fd` stays the caller's; the callback runs on the watcher's thread and
  // must not throw.
  static std::expected<std::unique_ptr<InputEndWatcher>, PlatformError> start(std::function<void()> on_end,
                                                                               int fd = STDIN_FILENO);
  // Must not run inside the callback.
  ~InputEndWatcher();
  InputEndWatcher(const InputEndWatcher&) = delete;
  InputEndWatcher& operator=(const InputEndWatcher&) = delete;

  // True once the input has ended (the callback has started).
  bool ended() const { return ended_.load(); }

 private:
  InputEndWatcher() = default;
  void run(int fd, std::function<void()> on_end);

  support::fs::UniqueFd stop_read_;
  support::fs::UniqueFd stop_write_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace korvelin::platform
