#pragma once
// Checks of the two paths a launch may name beside the private state: the web
// directory (a real directory holding a real index.html, apart from the
// private state) and the ready file (a new file directly inside the private
// state directory, reached through no link).
#include <expected>
#include <filesystem>

#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::launch_paths {

// The canonical web directory, or InvalidWebDirectory /
// WebDirectoryOverlapsPrivateState.
std::expected<std::filesystem::path, StartupError> check_web_dir(const std::filesystem::path& web_dir,
                                                                 const std::filesystem::path& private_dir);

// The path to publish at (canonical parent joined with the file name), or
// InvalidReadyFile / ReadyFileExists.
std::expected<std::filesystem::path, StartupError> check_ready_file(const std::filesystem::path& path,
                                                                    const std::filesystem::path& private_dir);

}  // namespace korvelin::web::launch::launch_paths
