#include "korvelin-web/service/event_hub.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <map>

namespace korvelin::web::service {

namespace asio = boost::asio;

struct EventHub::Waiter {
  std::shared_ptr<asio::experimental::concurrent_channel<void(boost::system::error_code)>> signal;
};

EventHub::EventHub() : stream_slots_(exec::AsyncSemaphore::create(kStreamSlots)) {}

std::uint64_t EventHub::publish(std::string_view kind, std::string key, json::Value payload) {
  std::uint64_t n = 0;
  {
    std::lock_guard lock(backlog_mutex_);
    if (closed_.load()) return seq_.load();
    n = seq_.fetch_add(1) + 1;
    if (backlog_.size() >= kCapacity) backlog_.pop_front();
    backlog_.push_back(ServiceEvent{kind, std::move(key), std::move(payload), n});
  }
  raise_latest(n, false);
  return n;
}

std::uint64_t EventHub::publish_agents_changed() {
  std::lock_guard lock(agents_mutex_);
  const std::uint64_t generation = ++agents_generation_;
  return publish("agents", {}, json::Value{{"generation", generation}});
}

std::uint64_t EventHub::publish_operation(std::string_view kind, std::string_view id, std::string_view state) {
  std::string key;
  key.reserve(kind.size() + 1 + id.size());
  key.append(kind).append(":").append(id);
  json::Value payload = json::Value::object();
  payload["kind"] = std::string(kind);
  payload["id"] = std::string(id);
  payload["state"] = std::string(state);
  return publish("operation", std::move(key), std::move(payload));
}

void EventHub::close() {
  std::lock_guard lock(backlog_mutex_);
  if (closed_.exchange(true)) return;
  raise_latest(0, true);
}

void EventHub::raise_latest(std::uint64_t n, bool force_change) {
  std::vector<std::shared_ptr<Waiter>> woken;
  {
    std::lock_guard lock(latest_mutex_);
    // Publishers may raise out of order: the cell only ever rises.
    if (n > latest_) {
      latest_ = n;
    } else if (!force_change) {
      return;
    }
    ++latest_changes_;
    woken.swap(latest_waiters_);
  }
  for (const auto& waiter : woken) waiter->signal->try_send(boost::system::error_code{});
}

std::uint64_t EventHub::latest() const {
  std::lock_guard lock(latest_mutex_);
  return latest_;
}

std::uint64_t EventHub::latest_changes() const {
  std::lock_guard lock(latest_mutex_);
  return latest_changes_;
}

asio::awaitable<std::uint64_t> EventHub::wait_latest_change(std::uint64_t seen_changes) {
  auto waiter = std::make_shared<Waiter>();
  {
    std::lock_guard lock(latest_mutex_);
    if (latest_changes_ != seen_changes) co_return latest_changes_;
    waiter->signal = std::make_shared<asio::experimental::concurrent_channel<void(boost::system::error_code)>>(
        co_await asio::this_coro::executor, 1);
    latest_waiters_.push_back(waiter);
  }
  co_await waiter->signal->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return latest_changes();
}

std::variant<std::vector<ServiceEvent>, EventHub::Lagged> EventHub::events_after(std::uint64_t after) const {
  std::lock_guard lock(backlog_mutex_);
  const std::uint64_t current = seq_.load();
  if (current < after) return Lagged{current};
  if (!backlog_.empty() && after + 1 < backlog_.front().seq) return Lagged{current};
  // The newest event of each (kind, key) among those after `after`.
  std::map<std::pair<std::string_view, std::string_view>, const ServiceEvent*> newest;
  for (const auto& event : backlog_) {
    if (event.seq > after) newest[{event.kind, event.key}] = &event;
  }
  std::vector<ServiceEvent> events;
  events.reserve(newest.size());
  for (const auto& [key, event] : newest) events.push_back(*event);
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.seq < b.seq; });
  return events;
}

}  // namespace korvelin::web::service
