#pragma once
// What only tests use of the clocks: a clock the test sets and moves.
#include <atomic>
#include <cstdint>
#include <expected>

#include "korvelin-support/clock.hpp"

namespace korvelin::support {

// A settable clock for tests; both readings move together with advance().
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t wall_ms = 1'700'000'000'000, std::uint64_t mono_ms = 1'000)
      : wall_ms_(wall_ms), mono_ms_(mono_ms) {}
  std::expected<std::uint64_t, ClockError> now_ms() const override { return epoch_ms_from(wall_ms_.load()); }
  std::uint64_t monotonic_ms() const override { return mono_ms_.load(); }
  void set_wall_ms(std::int64_t ms) { wall_ms_.store(ms); }
  void advance(std::uint64_t ms) {
    wall_ms_.fetch_add(static_cast<std::int64_t>(ms));
    mono_ms_.fetch_add(ms);
  }

 private:
  std::atomic<std::int64_t> wall_ms_;
  std::atomic<std::uint64_t> mono_ms_;
};

}  // namespace korvelin::support
