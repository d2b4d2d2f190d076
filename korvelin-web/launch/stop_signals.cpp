#include "korvelin-web/launch/stop_signals.hpp"

#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace korvelin::web::launch {

namespace asio = boost::asio;

// Sending is closing the channel: a closed channel completes every pending and
// future receive at once, which gives a broadcast that fires exactly once.
boost::asio::awaitable<void> ExternalStopSignal::wait() const {
  if (!channel_ || !channel_->is_open()) co_return;
  co_await channel_->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
}

bool ExternalStopSignal::stopped() const { return !channel_ || !channel_->is_open(); }

ExternalStopSender::ExternalStopSender(asio::any_io_executor executor)
    : channel_(std::make_shared<detail::StopChannel>(std::move(executor), 0)) {}

ExternalStopSender& ExternalStopSender::operator=(ExternalStopSender&& other) noexcept {
  if (this != &other) {
    send();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ExternalStopSender::~ExternalStopSender() { send(); }

void ExternalStopSender::send() {
  if (channel_) channel_->close();
}

}  // namespace korvelin::web::launch
