#include "korvelin-support/platform/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace korvelin::platform {

std::size_t usable_cpu_count() {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (::sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  return std::max<std::size_t>(1, std::thread::hardware_concurrency());
}

}  // namespace korvelin::platform
