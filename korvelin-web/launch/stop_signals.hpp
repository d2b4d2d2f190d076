#pragma once
// The service's external stop: Ctrl-C (SIGINT or SIGTERM here) or, with
// --parent-stdin, the end of standard input. The launch flow keeps the sending
// side; the lifecycle's accept loop awaits the signal side.
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>

#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch {

namespace detail {
using StopChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;
}

// The receiving side. `wait` completes once the stop has been sent or the
// sending side has gone without sending; every later `wait` completes at once.
// Any number of tasks may wait, from any thread; a cancelled wait leaves the
// signal untouched.
class ExternalStopSignal {
 public:
  boost::asio::awaitable<void> wait() const;
  bool stopped() const;

 private:
  friend class ExternalStopSender;
  explicit ExternalStopSignal(std::shared_ptr<detail::StopChannel> channel) : channel_(std::move(channel)) {}
  std::shared_ptr<detail::StopChannel> channel_;
};

// The sending side: `send` is idempotent and thread-safe; destroying the
// sender without sending completes the signal too.
class ExternalStopSender {
 public:
  explicit ExternalStopSender(boost::asio::any_io_executor executor);
  ExternalStopSender(ExternalStopSender&&) noexcept = default;
  ExternalStopSender& operator=(ExternalStopSender&&) noexcept;
  ~ExternalStopSender();

  void send();
  ExternalStopSignal signal() const { return ExternalStopSignal(channel_); }

 private:
  std::shared_ptr<detail::StopChannel> channel_;
};

// What the lifecycle gives when it has stopped.
using LifecycleResult = support::Result<void, StartupError>;

}  // namespace korvelin::web::launch
