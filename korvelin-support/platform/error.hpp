#pragma once
// Failures of the platform stand-ins; the errno is kept for diagnostics only.
#include <cstdint>
#include <string_view>

namespace korvelin::platform {

enum class PlatformErrorKind : std::uint8_t {
  SignalsUnavailable,   // a signal action could not be installed
  AlreadyWatching,      // the process-wide stop-signal watcher is already running
  ResourceUnavailable,  // no pipe or thread for a watcher
  ExecutableUnknown,    // the running program's path cannot be read
};

struct PlatformError {
  PlatformErrorKind kind = PlatformErrorKind::ResourceUnavailable;
  int sys_errno = 0;
  bool operator==(const PlatformError&) const = default;
};

// snake_case name of a kind, e.g. "signals_unavailable".
std::string_view kind_name(PlatformErrorKind kind);

}  // namespace korvelin::platform
