#pragma once
// Wall-clock milliseconds since 1970 and a monotonic clock, behind one
// interface so that leases, timeouts and retries are tested with a fake.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>

namespace korvelin::support {

enum class ClockError { BeforeEpoch };

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since 1970-01-01 UTC, truncated; a clock set before 1970
  // is an error the caller maps into its own vocabulary.
  virtual std::expected<std::uint64_t, ClockError> now_ms() const = 0;
  // The same reading where a time is only noted, never required: none
  // before 1970 (the caller stores NULL or leaves the member out).
  std::optional<std::uint64_t> now_ms_opt() const {
    const auto now = now_ms();
    return now ? std::optional<std::uint64_t>(*now) : std::nullopt;
  }
  // Milliseconds on a clock that never goes back; only differences count.
  virtual std::uint64_t monotonic_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  std::expected<std::uint64_t, ClockError> now_ms() const override;
  std::uint64_t monotonic_ms() const override;
  static const SystemClock& instance();
};

// Converts a signed count of milliseconds since 1970 into the unsigned form.
std::expected<std::uint64_t, ClockError> epoch_ms_from(std::int64_t signed_ms);

}  // namespace korvelin::support
