// The friendly form's default locations: workspace, project id, private
// state, agent-configuration root and web assets.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "korvelin-vocab/workspace/owner_locks.hpp"
#include "korvelin-support/fs/file.hpp"
#include "korvelin-support/fs/path.hpp"
#include "korvelin-support/fs/private.hpp"
#include "korvelin-support/hex.hpp"
#include "korvelin-support/platform/executable.hpp"
#include "korvelin-support/sha256.hpp"
#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-web/launch/cli.hpp"

namespace korvelin::web::launch::cli {
namespace {

namespace fs = support::fs;
namespace stdfs = std::filesystem;
using support::fail;

LaunchError message(std::string text) { return LaunchError::message(std::move(text)); }

std::string errno_text(int err) { return std::strerror(err); }

bool is_plain_directory(const fs::Entry& entry) { return entry.type == fs::EntryType::Directory; }

// A regular file (not a directory, not a link) at `path`, never followed.
bool is_plain_index(const stdfs::path& path) {
  auto entry = fs::inspect(path);
  return entry && entry->type == fs::EntryType::Regular;
}

constexpr std::string_view kNoDataRoot = "missing default private data root";

}  // namespace

std::string os_error_text(const fs::FsError& error) {
  if (error.sys_errno != 0) return errno_text(error.sys_errno);
  return std::string(fs::kind_name(error.kind));
}

support::Result<LaunchEnvironment, LaunchError> LaunchEnvironment::current() {
  LaunchEnvironment environment;
  std::error_code error;
  environment.current_dir = stdfs::current_path(error);
  if (error) return fail(message("cannot read current working directory: " + error.message()));
  auto executable = platform::current_executable();
  if (!executable) {
    return fail(message("cannot resolve executable path for asset discovery: " + errno_text(executable.error().sys_errno)));
  }
  auto canonical = fs::canonical_path(*executable);
  if (!canonical) {
    return fail(message("cannot resolve executable path for asset discovery: " + os_error_text(canonical.error())));
  }
  environment.executable = *canonical;
  environment.env = platform::process_environment();
  environment.read_owner_binding = [locks_root = vocab::workspace::locks_root(environment.env)](
                                       const stdfs::path& workspace) {
    return read_workspace_owner_binding(workspace, locks_root);
  };
  return environment;
}

support::Result<std::optional<OwnerBinding>, StartupError> read_workspace_owner_binding(
    const stdfs::path& canonical_workspace, const stdfs::path& locks_root) {
  auto binding = vocab::workspace::read_owner_binding(canonical_workspace, locks_root);
  if (!binding) return fail(startup_error::from_workspace_error(binding.error()));
  if (!*binding) return std::optional<OwnerBinding>{};
  return std::optional<OwnerBinding>(OwnerBinding{(*binding)->project, (*binding)->private_directory});
}

stdfs::path resolve_against_cwd(const stdfs::path& cwd, const stdfs::path& path) {
  return path.is_absolute() ? path : cwd / path;
}

support::Result<void, LaunchError> reject_parent_components(const stdfs::path& path, std::string_view option_name) {
  if (fs::has_parent_component(path.native())) {
    return fail(message(std::string(option_name) + " must not contain '..' components"));
  }
  return {};
}

support::Result<stdfs::path, LaunchError> default_data_root(const platform::EnvLookup& env) {
  if (auto root = platform::korvelin_data_root(env)) return *root;
  return fail(message(
      "could not determine private data directory (set an absolute XDG_DATA_HOME or HOME, or pass --private-state "
      "and --agent-config-root)"));
}

support::Result<std::string, LaunchError> derive_project_id(const stdfs::path& canonical_workspace) {
  const auto digest = support::sha256(canonical_workspace.native());
  const std::string hash = support::hex::encode(std::span<const std::uint8_t>(digest.data(), 4));

  const std::string source = canonical_workspace.filename().native();
  std::string slug;
  bool separator_last = false;
  for (std::size_t pos = 0; pos < source.size();) {
    const char c = source[pos];
    const auto decoded = support::utf8::decode_next(source, pos);
    if (!decoded) ++pos;  // an invalid byte stands for U+FFFD, a separator
    if (decoded && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) {
      slug += c;
      separator_last = false;
    } else if (decoded && c >= 'A' && c <= 'Z') {
      slug += static_cast<char>(c - 'A' + 'a');
      separator_last = false;
    } else {
      if (!slug.empty() && !separator_last) slug += (decoded && c == '_') ? '_' : '-';
      separator_last = true;
    }
  }
  if (slug.size() > 55) slug.resize(55);
  while (!slug.empty() && (slug.back() == '-' || slug.back() == '_')) slug.pop_back();
  if (slug.empty()) slug = "lab";
  std::string id = slug + "-" + hash;
  if (!vocab::identity::check(id)) return fail(message("failed to derive a valid project identifier"));
  return id;
}

support::Result<stdfs::path, LaunchError> prepare_private_dir(const stdfs::path& path) {
  const std::string& p = path.native();
  if (!fs::is_absolute(p) || fs::has_parent_component(p)) {
    return fail(message("private directory must be an absolute path without '..': " + p));
  }
  auto entry = fs::inspect(path);
  if (!entry) return fail(message("failed to inspect private directory " + p + ": " + os_error_text(entry.error())));
  if (entry->type == fs::EntryType::Missing) {
    if (auto made = fs::create_private_directories(path); !made) {
      return fail(message("failed to create private directory " + p + ": " + os_error_text(made.error())));
    }
  } else if (entry->type == fs::EntryType::Link) {
    return fail(message("private directory must not be a symlink: " + p));
  } else if (entry->type != fs::EntryType::Directory) {
    return fail(message("private path exists and is not a directory: " + p));
  }
  entry = fs::inspect(path);
  if (!entry) return fail(message("failed to inspect private directory " + p + ": " + os_error_text(entry.error())));
  if (!is_plain_directory(*entry)) return fail(message("private directory must be an ordinary non-symlink directory: " + p));
  auto canonical = fs::canonical_path(path);
  if (!canonical) return fail(message("failed to resolve private directory " + p + ": " + os_error_text(canonical.error())));
  const std::string& c = canonical->native();
  entry = fs::inspect(*canonical);
  if (!entry) {
    return fail(message("failed to inspect resolved private directory " + c + ": " + os_error_text(entry.error())));
  }
  if (!is_plain_directory(*entry)) return fail(message("resolved private directory is unsafe: " + c));
  return *canonical;
}

std::optional<stdfs::path> check_web_candidate(const stdfs::path& directory) {
  if (!is_plain_index(directory / "index.html")) return std::nullopt;
  auto canonical = fs::canonical_path(directory);
  if (!canonical) return std::nullopt;
  auto entry = fs::inspect(*canonical);
  if (!entry || !is_plain_directory(*entry)) return std::nullopt;
  if (!is_plain_index(*canonical / "index.html")) return std::nullopt;
  auto index = fs::canonical_path(*canonical / "index.html");
  if (!index || !fs::is_within(index->native(), canonical->native())) return std::nullopt;
  return *canonical;
}

std::optional<stdfs::path> locate_web_assets(const stdfs::path& canonical_executable,
                                             const std::optional<std::string>& web_dir_variable) {
  if (web_dir_variable && fs::is_absolute(*web_dir_variable)) {
    if (auto found = check_web_candidate(*web_dir_variable)) return found;
  }
  auto executable = fs::canonical_path(canonical_executable);
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  const stdfs::path directory = executable->parent_path();
  if (auto found = check_web_candidate(directory / "web")) return found;
  if (directory == directory.root_path()) return std::nullopt;
  const stdfs::path parent = directory.parent_path();
  if (auto found = check_web_candidate(parent / "share" / "korvelin" / "web")) return found;
  return check_web_candidate(parent / "lib" / "Korvelin" / "web");
}

support::Result<FriendlyLaunch, LaunchError> resolve_friendly_launch(const FriendlyOptions& options,
                                                                     const LaunchEnvironment& environment) {
  const stdfs::path& cwd = environment.current_dir;
  const stdfs::path given = options.workspace ? resolve_against_cwd(cwd, *options.workspace) : cwd;
  std::error_code error;
  const auto status = stdfs::status(given, error);
  if (error) return fail(message("workspace directory is unavailable (" + given.native() + "): " + error.message()));
  if (!stdfs::is_directory(status)) return fail(message("workspace path is not a directory: " + given.native()));
  auto workspace = fs::canonical_path(given);
  if (!workspace) {
    return fail(message("cannot resolve workspace directory " + given.native() + ": " + os_error_text(workspace.error())));
  }
  if (!stdfs::is_directory(*workspace, error)) {
    return fail(message("workspace path is not a directory: " + workspace->native()));
  }

  auto binding = environment.read_owner_binding(*workspace);
  if (!binding) return fail(LaunchError(binding.error()));

  std::string project_id;
  if (options.project) {
    project_id = *options.project;
  } else if (*binding) {
    project_id = (*binding)->project_id;
  } else {
    KV_TRY(project_id, derive_project_id(*workspace));
  }

  const bool use_binding_private = !options.private_state && !options.project && binding->has_value();
  std::optional<stdfs::path> data_root;
  if (!options.agent_config_root || (!options.private_state && !use_binding_private)) {
    KV_TRY(data_root, default_data_root(environment.env));
  }

  stdfs::path private_state;
  if (options.private_state) {
    KV_TRY_VOID(reject_parent_components(*options.private_state, "--private-state"));
    KV_TRY(private_state, prepare_private_dir(resolve_against_cwd(cwd, *options.private_state)));
  } else if (use_binding_private) {
    KV_TRY(private_state, prepare_private_dir((*binding)->private_directory));
  } else {
    if (!data_root) return fail(message(std::string(kNoDataRoot)));
    KV_TRY(private_state, prepare_private_dir(*data_root / "state" / project_id));
  }

  stdfs::path agent_config_root;
  if (options.agent_config_root) {
    KV_TRY_VOID(reject_parent_components(*options.agent_config_root, "--agent-config-root"));
    KV_TRY(agent_config_root, prepare_private_dir(resolve_against_cwd(cwd, *options.agent_config_root)));
  } else {
    if (!data_root) return fail(message(std::string(kNoDataRoot)));
    KV_TRY(agent_config_root, prepare_private_dir(*data_root / "agent-config"));
  }

  stdfs::path web_dir;
  if (options.api_only) {
    // no workbench
  } else if (options.web_dir) {
    auto canonical = fs::canonical_path(resolve_against_cwd(cwd, *options.web_dir));
    if (!canonical) return fail(LaunchError(StartupError::InvalidWebDirectory));
    web_dir = *canonical;
  } else {
    auto found = locate_web_assets(environment.executable, environment.env("KORVELIN_WEB_DIR"));
    if (!found) {
      return fail(message(
          "could not locate built Web UI assets (checked KORVELIN_WEB_DIR, <exe>/web, ../share/korvelin/web, "
          "../lib/Korvelin/web); pass --web-dir <DIR> or run with --api-only"));
    }
    web_dir = *found;
  }

  FriendlyLaunch launch;
  launch.config.workspace = *workspace;
  launch.config.private_state = private_state;
  launch.config.project_id = project_id;
  launch.config.web_dir = web_dir;
  if (options.ready_file) launch.config.ready_file = *options.ready_file;
  launch.config.agent_config_root = agent_config_root;
  launch.config.port = options.port;
  launch.config.parent_stdin = options.parent_stdin;
  launch.open = options.open;
  return launch;
}

support::Result<FriendlyLaunch, LaunchError> resolve_friendly_launch(const FriendlyOptions& options) {
  KV_TRY(auto environment, LaunchEnvironment::current());
  return resolve_friendly_launch(options, environment);
}

}  // namespace korvelin::web::launch::cli
