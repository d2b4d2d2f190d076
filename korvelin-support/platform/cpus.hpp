#pragma once
// How many processors this process may really run on: the CPU affinity mask
// that a container, a `taskset` or a service manager gives it, not the
// machine's count of hardware threads.
#include <cstddef>

namespace korvelin::platform {

// The number of CPUs in the calling thread's affinity mask; the hardware
// thread count when the mask cannot be read; at least 1.
std::size_t usable_cpu_count();

}  // namespace korvelin::platform
