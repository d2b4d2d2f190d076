#pragma once
// The command line of korvelin-web: the friendly launch form (a person at a
// terminal: positional workspace, aliases, inline values, defaults), the strict
// sidecar form (the desktop shell: every location explicit, any deviation
// refused with one usage line), the help and version texts, the launch banner,
// and the resolution of the friendly form's default locations.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvelin-support/fs/error.hpp"
#include "korvelin-support/platform/locations.hpp"
#include "korvelin-support/result.hpp"
#include "korvelin-web/launch/launch_config.hpp"
#include "korvelin-web/launch/startup_error.hpp"

namespace korvelin::web::launch {

// The program's own version text.
inline constexpr std::string_view kProgramVersion = "0.2.13";

namespace cli {

// Arguments are kept as the kernel gave them (bytes that need not be UTF-8)
// until a rule asks for text.
using Args = std::span<const std::string>;

struct FriendlyOptions {
  std::optional<std::string> workspace{};
  std::optional<std::string> project{};  // already checked as a project id
  std::optional<std::string> private_state{};
  std::optional<std::string> agent_config_root{};
  std::optional<std::string> web_dir{};
  std::optional<std::string> ready_file{};
  std::uint16_t port = kDefaultPort;
  bool api_only = false;
  bool parent_stdin = false;
  bool open = false;

  bool operator==(const FriendlyOptions&) const = default;
};

struct HelpRequest {
  bool operator==(const HelpRequest&) const = default;
};
struct VersionRequest {
  bool operator==(const VersionRequest&) const = default;
};

using FriendlyParse = std::variant<FriendlyOptions, HelpRequest, VersionRequest, LaunchError>;

// The 34 lines of -h/--help, each ended by a line feed.
std::string_view help_text();
// "korvelin 0.2.13\n".
std::string_view version_text();

// True when the program path's final component, less a final ".exe" (any
// ASCII case), is "korvelin" in any ASCII case.
bool is_friendly_program_name(std::string_view program_path);

// 1 to 64 bytes of ASCII letters, digits, "-" and "_", starting with a letter
// or digit.
bool is_valid_project_id(std::string_view text);

// The friendly grammar over the arguments after the program path.
FriendlyParse parse_friendly_options(Args args);

// The value of a friendly value option: the inline value, else the next
// argument whatever it holds (advancing `next`). A missing or empty value
// fails with "missing value for " + the name as written.
support::Result<std::string, LaunchError> take_option_value(std::string_view name,
                                                            const std::optional<std::string>& inline_value,
                                                            Args args, std::size_t& next);

// The strict sidecar grammar; every failure is `InvalidArguments`.
support::Result<LaunchConfig, StartupError> parse_sidecar_args(Args args);
support::Result<std::uint16_t, StartupError> parse_sidecar_port(std::string_view value);

// The friendly form's launch banner, written once the service listens:
// the "listening" line when a ready file is configured (the token stays
// private), else the four lines with the launch link.
std::string launch_banner(const LaunchConfig& config, std::string_view bound_address,
                          std::string_view launch_token);

// "http://" + address + "/#token=" + token.
std::string launch_link(std::string_view bound_address, std::string_view launch_token);

// ---- Default locations of the friendly form ----

struct FriendlyLaunch {
  LaunchConfig config;
  bool open = false;
};

// What a workspace's owner record says: the project that owns it and that
// project's private directory.
struct OwnerBinding {
  std::string project_id;
  std::filesystem::path private_directory;
  bool operator==(const OwnerBinding&) const = default;
};
// Reads the owner binding of a canonical workspace path: none, the binding,
// or the ownership failure as `StartupError::Workspace`.
using OwnerBindingReader =
    std::function<support::Result<std::optional<OwnerBinding>, StartupError>(const std::filesystem::path&)>;

// The owner records of a workspace (the record in its lock directory under
// `locks_root`, then the workspace's own older record), read without
// changing anything.
support::Result<std::optional<OwnerBinding>, StartupError> read_workspace_owner_binding(
    const std::filesystem::path& canonical_workspace, const std::filesystem::path& locks_root);

// The process facts the resolution reads, passed in so that tests can set
// them.
struct LaunchEnvironment {
  std::filesystem::path current_dir;
  std::filesystem::path executable;  // canonical
  platform::EnvLookup env;
  OwnerBindingReader read_owner_binding;

  // This process: the current directory and the executable path (their
  // failures are the resolution's first two messages), the environment, and
  // the workspace owner records.
  static support::Result<LaunchEnvironment, LaunchError> current();
};

support::Result<FriendlyLaunch, LaunchError> resolve_friendly_launch(const FriendlyOptions& options,
                                                                     const LaunchEnvironment& environment);
// The same with this process's environment.
support::Result<FriendlyLaunch, LaunchError> resolve_friendly_launch(const FriendlyOptions& options);

std::filesystem::path resolve_against_cwd(const std::filesystem::path& cwd, const std::filesystem::path& path);
support::Result<void, LaunchError> reject_parent_components(const std::filesystem::path& path,
                                                            std::string_view option_name);
// The per-user data root: $XDG_DATA_HOME/korvelin, else
// $HOME/.local/share/korvelin (each only when absolute).
support::Result<std::filesystem::path, LaunchError> default_data_root(const platform::EnvLookup& env);
support::Result<std::string, LaunchError> derive_project_id(const std::filesystem::path& canonical_workspace);
support::Result<std::filesystem::path, LaunchError> prepare_private_dir(const std::filesystem::path& path);
std::optional<std::filesystem::path> locate_web_assets(const std::filesystem::path& canonical_executable,
                                                       const std::optional<std::string>& web_dir_variable);
// The text of a failed system call, as the resolution's messages append it.
std::string os_error_text(const support::fs::FsError& error);
std::optional<std::filesystem::path> check_web_candidate(const std::filesystem::path& directory);

}  // namespace cli
}  // namespace korvelin::web::launch
