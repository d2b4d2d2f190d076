#pragma once
// The one launch configuration of the service, built by either launch form
// (the friendly form resolves defaults, the sidecar form takes every location
// from the command line) and handed to the service assembly.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace korvelin::web::launch {

inline constexpr std::uint16_t kDefaultPort = 3847;

struct LaunchConfig {
  // Workspace directory. Friendly form: canonical; sidecar form: as given.
  std::filesystem::path workspace;
  // Private state directory. Friendly form: prepared and canonical; sidecar
  // form: as given (the service checks it).
  std::filesystem::path private_state;
  // Project identifier (checked identifier text, at most 512 bytes).
  std::string project_id;
  // Built web workbench; the empty path means API only.
  std::filesystem::path web_dir;
  // Ready file, exactly as given.
  std::optional<std::filesystem::path> ready_file;
  // Agent-configuration root. The friendly form always fills it; the sidecar
  // form only when the option is given.
  std::optional<std::filesystem::path> agent_config_root;
  // Loopback port; 0 asks for an ephemeral port.
  std::uint16_t port = kDefaultPort;
  // Stop the service when standard input reaches its end.
  bool parent_stdin = false;

  bool operator==(const LaunchConfig&) const = default;
};

// The two launch switches handed to the launch flow beside the configuration.
struct LaunchSwitches {
  bool interactive = false;  // friendly form: banner, browser may be opened
  bool open = false;         // friendly --open; always false in the sidecar form
  bool operator==(const LaunchSwitches&) const = default;
};

}  // namespace korvelin::web::launch
