#include "korvelin-support/platform/thread_name.hpp"

#include "korvelin-support/utf8.hpp"

namespace korvelin::platform {

std::string_view fit_thread_name(std::string_view name) {
  return support::utf8::cut_at_byte_budget(name, kThreadNameBytes);
}

void set_thread_name(pthread_t thread, std::string_view name) {
  const std::string fitted(fit_thread_name(name));
  ::pthread_setname_np(thread, fitted.c_str());
}

void set_current_thread_name(std::string_view name) { set_thread_name(::pthread_self(), name); }

std::string current_thread_name() {
  char buffer[kThreadNameBytes + 1] = {};
  if (::pthread_getname_np(::pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace korvelin::platform
