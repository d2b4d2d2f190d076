#include "fuzz/trace/trace.hpp"

#include <cstring>

namespace korvelin::fuzz::trace {
namespace {
std::uint8_t slots[kSlots];
std::uintptr_t previous = 0;
}  // namespace

std::uint8_t* counters() { return slots; }

void reset() {
  std::memset(slots, 0, sizeof slots);
  previous = 0;
}

}  // namespace korvelin::fuzz::trace

// Called by the compiler's instrumentation, so it is neither instrumented nor
// checked itself. Counters wrap; the driver buckets them.
extern "C" __attribute__((no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc() {
  using namespace korvelin::fuzz::trace;
  // Relative to this function, so that a seeded run sees the same slots
  // whatever address the program was loaded at.
  auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)) -
               reinterpret_cast<std::uintptr_t>(&__sanitizer_cov_trace_pc);
  block = (block ^ (block >> 15)) * 0x9E3779B97F4A7C15ull;
  block >>= 40;
  ++slots[(block ^ previous) & (kSlots - 1)];
  previous = block >> 1;
}
