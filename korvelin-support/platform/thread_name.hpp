#pragma once
// Thread names as ps, top and debuggers show them; Linux keeps 15 bytes, so a longer name is cut on
// a character boundary, never refused.
#include <pthread.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace korvelin::platform {

inline constexpr std::size_t kThreadNameBytes = 15;

// The form a name takes once the kernel's limit is applied.
std::string_view fit_thread_name(std::string_view name);

// Names the calling thread; a failure only loses the name.
void set_current_thread_name(std::string_view name);

// Names another thread of this process, e.g. a std::thread's native handle
// right after it was made, so the name is there before the thread runs.
void set_thread_name(pthread_t thread, std::string_view name);

// The calling thread's name as the kernel keeps it.
std::string current_thread_name();

}  // namespace korvelin::platform
