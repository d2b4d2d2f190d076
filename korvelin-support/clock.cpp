#include "korvelin-support/clock.hpp"

#include <time.h>

namespace korvelin::support {

std::expected<std::uint64_t, ClockError> epoch_ms_from(std::int64_t signed_ms) {
  if (signed_ms < 0) return std::unexpected(ClockError::BeforeEpoch);
  return static_cast<std::uint64_t>(signed_ms);
}

std::expected<std::uint64_t, ClockError> SystemClock::now_ms() const {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return std::unexpected(ClockError::BeforeEpoch);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

std::uint64_t SystemClock::monotonic_ms() const {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
         static_cast<std::uint64_t>(ts.tv_nsec) / 1'000'000u;
}

const SystemClock& SystemClock::instance() {
  static const SystemClock clock;
  return clock;
}

}  // namespace korvelin::support
