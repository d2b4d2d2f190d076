#pragma once
// The running program's own path as the kernel records it (/proc/self/exe), links resolved, so
// that companion programs and assets are found beside it.
#include <expected>
#include <filesystem>
#include <string_view>

#include "korvelin-support/platform/error.hpp"

namespace korvelin::platform {

// Absolute path of the running executable, links resolved.
std::expected<std::filesystem::path, PlatformError> current_executable();

// The directory holding the running executable.
std::expected<std::filesystem::path, PlatformError> executable_directory();

// `name` in the executable's directory (whether it exists is not checked),
// e.g. "korvelin-bridge".
std::expected<std::filesystem::path, PlatformError> beside_executable(std::string_view name);

}  // namespace korvelin::platform
