#include "korvelin-support/platform/executable.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace korvelin::platform {

std::expected<std::filesystem::path, PlatformError> current_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t got = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(PlatformError{PlatformErrorKind::ExecutableUnknown, errno});
    // readlink does not say whether it cut the text: a full buffer may have.
    if (static_cast<std::size_t>(got) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(got));
      return std::filesystem::path(std::move(buffer));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, PlatformError> executable_directory() {
  auto exe = current_executable();
  if (!exe) return exe;
  return exe->parent_path();
}

std::expected<std::filesystem::path, PlatformError> beside_executable(std::string_view name) {
  auto dir = executable_directory();
  if (!dir) return dir;
  return *dir / std::string(name);
}

}  // namespace korvelin::platform
