#include "korvelin-support/platform/error.hpp"

namespace korvelin::platform {

std::string_view kind_name(PlatformErrorKind kind) {
  switch (kind) {
    case PlatformErrorKind::SignalsUnavailable: return "signals_unavailable";
    case PlatformErrorKind::AlreadyWatching: return "already_watching";
    case PlatformErrorKind::ResourceUnavailable: return "resource_unavailable";
    case PlatformErrorKind::ExecutableUnknown: return "executable_unknown";
  }
  return "resource_unavailable";
}

}  // namespace korvelin::platform
