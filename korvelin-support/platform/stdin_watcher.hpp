#pragma once
// The end (or failure) of an input stream, standard input by default, runs the callback once on
// thread "korvelin-stdin"; bytes read are dropped; destroying the watcher stops and joins it at once.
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
