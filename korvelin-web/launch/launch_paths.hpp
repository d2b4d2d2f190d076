#pragma once
// Checks of the two paths a launch may name beside the private state: the web
// directory (a real directory holding a real index.html, apart from the
// private state) and the ready file (a new file inside the private state
// directory, reached through no link).
#include <expected>
#include <filesystem>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch::launch_paths {

// The canonical web directory, or InvalidWebDirectory /
// WebDirectoryOverlapsPrivateState.
std::expected<std::filesystem::path, StartupError> check_web_dir(const std::filesystem::path& web_dir,
                                                                 const std::filesystem::path& private_dir);

// The directory a ready file at `path` lands in, as the launch sees it: the
// canonical parent of an absolute path without "." or ".." components that
// names a file, reached through no link (the parent and every level above it
// are real directories, so a private state directory named through a link
// does not carry a ready file named through the same link), and lying within
// `private_dir` (canonical). The failure is the file layer's: IsLink,
// NotDirectory or NotFound from the walk, InvalidInput for a malformed path
// or a directory outside `private_dir`. The ready-file check and the start-up
// receipt both place their file by it.
std::expected<std::filesystem::path, support::fs::FsError> ready_file_directory(
    const std::filesystem::path& path, const std::filesystem::path& private_dir);

// The path to publish at (canonical parent joined with the file name), or
// InvalidReadyFile / ReadyFileExists.
std::expected<std::filesystem::path, StartupError> check_ready_file(const std::filesystem::path& path,
                                                                    const std::filesystem::path& private_dir);

}  // namespace korvelin::web::launch::launch_paths
