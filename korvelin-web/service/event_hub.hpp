#pragma once
// The service's event log: the last 512 events with rising sequence numbers,
// in memory only (numbers start at 1 with every start). Publishers on any
// thread append; stream readers learn of the newest number through the
// `latest` cell and fetch what they have not seen, folded so that only the
// newest event of each kind and key is delivered. Closing is final: later
// publishes are dropped and every waiting reader wakes.
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-support/json/error.hpp"
#include "korvelin-web/exec/async_semaphore.hpp"

namespace korvelin::web::service {

struct ServiceEvent {
  std::string_view kind;  // a static text: the SSE event name
  std::string key;        // the fold key within the kind; may be empty
  json::Value payload;    // always an object
  std::uint64_t seq = 0;
};

class EventHub {
 public:
  static constexpr std::size_t kCapacity = 512;
  static constexpr std::size_t kStreamSlots = 16;

  EventHub();

  // Stores and announces the event; gives its number (on a closed hub the
  // current number, and the event is dropped). `kind` must be static text.
  std::uint64_t publish(std::string_view kind, std::string key, json::Value payload);
  std::uint64_t publish(std::string_view kind, json::Value payload) { return publish(kind, {}, std::move(payload)); }
  // Kind "agents" with {"generation": g}, generations rising with numbers.
  std::uint64_t publish_agents_changed();
  // Kind "operation", key "<kind>:<id>", payload {"kind","id","state"}.
  std::uint64_t publish_operation(std::string_view kind, std::string_view id, std::string_view state);
  void close();
  bool closed() const { return closed_.load(); }

  struct Lagged {
    std::uint64_t current = 0;
  };
  // What a reader that has seen everything up to `after` gets: the newer
  // events, folded by (kind, key), ascending; or lagged when events it has
  // not seen were dropped (or `after` is from another run).
  std::variant<std::vector<ServiceEvent>, Lagged> events_after(std::uint64_t after) const;

  // The last number given out.
  std::uint64_t seq() const { return seq_.load(); }
  // The highest number announced, and a change counter that also moves when
  // the hub closes.
  std::uint64_t latest() const;
  std::uint64_t latest_changes() const;
  // Waits until the change counter differs from `seen_changes`; gives it.
  boost::asio::awaitable<std::uint64_t> wait_latest_change(std::uint64_t seen_changes);
  // One slot per open event stream; none when all are taken.
  std::optional<exec::AsyncSemaphore::Permit> try_take_stream_slot() { return stream_slots_->try_acquire(1); }

 private:
  struct Waiter;
  void raise_latest(std::uint64_t n, bool force_change);

  std::atomic<std::uint64_t> seq_{0};
  std::atomic<bool> closed_{false};
  mutable std::mutex backlog_mutex_;
  std::deque<ServiceEvent> backlog_;
  std::mutex agents_mutex_;
  std::uint64_t agents_generation_ = 0;

  mutable std::mutex latest_mutex_;
  std::uint64_t latest_ = 0;
  std::uint64_t latest_changes_ = 0;
  std::vector<std::shared_ptr<Waiter>> latest_waiters_;

  std::shared_ptr<exec::AsyncSemaphore> stream_slots_;
};

}  // namespace korvelin::web::service
