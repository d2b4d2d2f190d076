#pragma once
// Coverage as the fuzz driver sees it: the JSON layers are compiled with
// -fsanitize-coverage=trace-pc, which calls __sanitizer_cov_trace_pc at
// every basic block; the callback counts each (previous block, block) pair
// in a fixed map of hashed slots. One thread only: the driver is serial.
#include <cstddef>
#include <cstdint>

namespace korvelin::fuzz::trace {

inline constexpr std::size_t kSlots = std::size_t{1} << 16;

// The counters of the current execution.
std::uint8_t* counters();
// Clears the counters and the previous block before one execution.
void reset();

}  // namespace korvelin::fuzz::trace
