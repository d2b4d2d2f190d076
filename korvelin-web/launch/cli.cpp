#include "korvelin-web/launch/cli.hpp"

#include <array>
#include <charconv>

#include "korvelin-support/utf8.hpp"
#include "korvelin-vocab/identity.hpp"

namespace korvelin::web::launch::cli {
namespace {

using support::fail;
namespace utf8 = support::utf8;

constexpr std::string_view kHelpText =
    "Korvelin 0.2.13 — Local-first multi-Agent research & engineering workbench\n"
    "本地优先的多 Agent 科研与工程协作工作台\n"
    "\n"
    "Usage / 用法:\n"
    "  korvelin [WORKSPACE_DIR] [OPTIONS]\n"
    "  korvelin-web serve [WORKSPACE_DIR] [OPTIONS]\n"
    "  korvelin backup <preview|restore|rollback> ...\n"
    "\n"
    "Friendly Launch Options / 启动选项:\n"
    "  --workspace <DIR>          Workspace directory (default: current directory / 默认当前目录)\n"
    "  --project <ID>             Project ID ([A-Za-z0-9_-], <= 64 chars)\n"
    "  --private-state <DIR>      Private state directory (alias: --state-dir)\n"
    "  --state-dir <DIR>          Alias for --private-state\n"
    "  --agent-config-root <DIR>  Private channel & resource store directory\n"
    "  --web-dir <DIR>            Built Web UI directory containing index.html\n"
    "  --api-only                 Serve API routes only (conflicts with --web-dir)\n"
    "  --port <N>                 Loopback port (default: 3847, 0 for ephemeral / 默认 3847)\n"
    "  --open                     Open launch URL in system browser after startup\n"
    "  --ready-file <ABS>         Write private launch JSON to ABS (omits token from stdout)\n"
    "  --parent-stdin             Exit gracefully when stdin closes\n"
    "  -h, --help                 Show this help and exit\n"
    "  -V, --version              Show version and exit\n"
    "\n"
    "Backup Subcommands / 本机备份与恢复:\n"
    "  korvelin backup preview --manifest ABS\n"
    "  korvelin backup restore --manifest ABS [--preview-id ID --confirmed]\n"
    "  korvelin backup rollback --receipt ABS\n"
    "\n"
    "Strict Sidecar Mode / 严格 Sidecar 模式:\n"
    "  korvelin-web --workspace ABS --private-state ABS --project ID [--web-dir ABS]\n"
    "               [--port 3847] [--ready-file ABS] [--parent-stdin] [--agent-config-root ABS]\n"
    "\n"
    "Environment / 环境变量:\n"
    "  KORVELIN_WEB_DIR           Absolute path to built Web UI assets\n";

constexpr std::string_view kVersionText = "korvelin 0.2.13\n";

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The decimal port rule both forms share: an optional "+", then one or more
// ASCII digits, at most 65535.
std::optional<std::uint16_t> parse_port_digits(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

// ---- friendly grammar ----

enum class OptionKind : std::uint8_t { Request, Value, Flag };
enum class Field : std::uint8_t {
  Help, Version, Workspace, Project, PrivateState, AgentConfigRoot, WebDir, ReadyFile, Port, ApiOnly,
  ParentStdin, Open,
};

struct OptionRow {
  std::string_view name;
  OptionKind kind;
  Field field;
  std::string_view duplicate_message;
};

constexpr std::array<OptionRow, 14> kFriendlyOptions{{
    {"-h", OptionKind::Request, Field::Help, ""},
    {"--help", OptionKind::Request, Field::Help, ""},
    {"-V", OptionKind::Request, Field::Version, ""},
    {"--version", OptionKind::Request, Field::Version, ""},
    {"--workspace", OptionKind::Value, Field::Workspace, "duplicate option: --workspace"},
    {"--project", OptionKind::Value, Field::Project, "duplicate option: --project"},
    {"--private-state", OptionKind::Value, Field::PrivateState, "duplicate option: --private-state / --state-dir"},
    {"--state-dir", OptionKind::Value, Field::PrivateState, "duplicate option: --private-state / --state-dir"},
    {"--agent-config-root", OptionKind::Value, Field::AgentConfigRoot, "duplicate option: --agent-config-root"},
    {"--web-dir", OptionKind::Value, Field::WebDir, "duplicate option: --web-dir"},
    {"--ready-file", OptionKind::Value, Field::ReadyFile, "duplicate option: --ready-file"},
    {"--port", OptionKind::Value, Field::Port, "duplicate option: --port"},
    {"--api-only", OptionKind::Flag, Field::ApiOnly, "duplicate option: --api-only"},
    {"--parent-stdin", OptionKind::Flag, Field::ParentStdin, "duplicate option: --parent-stdin"},
}};
constexpr OptionRow kOpenOption{"--open", OptionKind::Flag, Field::Open, "duplicate option: --open"};

const OptionRow* find_friendly_option(std::string_view name) {
  for (const auto& row : kFriendlyOptions) {
    if (row.name == name) return &row;
  }
  return name == kOpenOption.name ? &kOpenOption : nullptr;
}

LaunchError message(std::string text) { return LaunchError::message(std::move(text)); }

support::Result<std::string, LaunchError> check_project_value(const std::string& value) {
  if (!utf8::valid(value)) return fail(message("--project must be valid UTF-8"));
  if (!is_valid_project_id(value)) {
    return fail(message(
        "invalid --project ID (must be 1..=64 chars of [A-Za-z0-9_-], starting with an ASCII letter or digit)"));
  }
  if (!vocab::identity::check(value)) return fail(message("invalid --project ID"));
  return value;
}

support::Result<std::uint16_t, LaunchError> check_port_value(const std::string& value) {
  if (!utf8::valid(value)) return fail(message("invalid --port value (expected 0..=65535)"));
  auto port = parse_port_digits(value);
  if (!port) return fail(message("invalid --port value '" + value + "' (expected 0..=65535)"));
  return *port;
}

// Parsed state: which fields were seen, and their values.
struct FriendlyState {
  FriendlyOptions options;
  std::optional<std::string> positional;
  std::array<bool, 12> seen{};
};

// Stores one option; a failure ends the parse.
support::Result<void, LaunchError> apply_option(FriendlyState& state, const OptionRow& row, std::string_view written,
                                                const std::optional<std::string>& inline_value, Args args,
                                                std::size_t& next) {
  auto& seen = state.seen[static_cast<std::size_t>(row.field)];
  if (seen) return fail(message(std::string(row.duplicate_message)));
  seen = true;
  auto& o = state.options;
  if (row.kind == OptionKind::Flag) {
    switch (row.field) {
      case Field::ApiOnly: o.api_only = true; break;
      case Field::ParentStdin: o.parent_stdin = true; break;
      default: o.open = true; break;
    }
    return {};
  }
  KV_TRY(std::string value, take_option_value(written, inline_value, args, next));
  switch (row.field) {
    case Field::Workspace: o.workspace = std::move(value); break;
    case Field::Project: {
      KV_TRY(auto project, check_project_value(value));
      o.project = std::move(project);
      break;
    }
    case Field::PrivateState: o.private_state = std::move(value); break;
    case Field::AgentConfigRoot: o.agent_config_root = std::move(value); break;
    case Field::WebDir: o.web_dir = std::move(value); break;
    case Field::ReadyFile: o.ready_file = std::move(value); break;
    default: {
      KV_TRY(o.port, check_port_value(value));
      break;
    }
  }
  return {};
}

// ---- sidecar grammar ----

enum class SidecarField : std::uint8_t {
  Workspace, PrivateState, Project, WebDir, ReadyFile, Port, AgentConfigRoot, ParentStdin,
};
constexpr std::array<std::string_view, 8> kSidecarNames{
    "--workspace", "--private-state", "--project", "--web-dir",
    "--ready-file", "--port", "--agent-config-root", "--parent-stdin",
};

}  // namespace

std::string_view help_text() { return kHelpText; }
std::string_view version_text() { return kVersionText; }

bool is_friendly_program_name(std::string_view program_path) {
  auto slash = program_path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  if (!utf8::valid(name)) return false;
  if (name.size() >= 4 && ascii_iequals(name.substr(name.size() - 4), ".exe")) name.remove_suffix(4);
  return ascii_iequals(name, "korvelin");
}

bool is_valid_project_id(std::string_view text) {
  if (text.empty() || text.size() > 64 || !is_ascii_alnum(text.front())) return false;
  for (char c : text) {
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

support::Result<std::string, LaunchError> take_option_value(std::string_view name,
                                                            const std::optional<std::string>& inline_value,
                                                            Args args, std::size_t& next) {
  auto missing = [&] { return fail(message("missing value for " + std::string(name))); };
  if (inline_value) {
    if (inline_value->empty()) return missing();
    return *inline_value;
  }
  if (next >= args.size() || args[next].empty()) return missing();
  return args[next++];
}

FriendlyParse parse_friendly_options(Args args) {
  FriendlyState state;
  std::size_t next = 0;
  if (!args.empty() && args[0] == "serve") next = 1;  // exact bytes, so valid UTF-8
  bool positional_only = false;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (!positional_only && arg == "--") {
      positional_only = true;
      continue;
    }
    if (arg.empty()) return message("workspace path must not be empty");
    if (positional_only || arg.front() != '-') {
      if (state.positional) {
        return message("unexpected extra positional argument (only one workspace directory may be provided)");
      }
      state.positional = arg;
      continue;
    }
    if (!utf8::valid(arg)) return message("unknown non-UTF-8 option");
    std::string_view name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      if (auto eq = arg.find('=', 2); eq != std::string::npos) {
        name = std::string_view(arg).substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    const OptionRow* row = find_friendly_option(name);
    if (row == nullptr || (row->kind != OptionKind::Value && inline_value)) {
      return message("unknown option: " + arg + " (run with --help for usage)");
    }
    if (row->kind == OptionKind::Request) {
      if (row->field == Field::Help) return HelpRequest{};
      return VersionRequest{};
    }
    if (auto applied = apply_option(state, *row, name, inline_value, args, next); !applied) {
      return applied.error();
    }
  }
  if (state.positional && state.options.workspace) {
    return message("cannot specify both positional [WORKSPACE_DIR] and --workspace");
  }
  if (state.options.web_dir && state.options.api_only) {
    return message("cannot combine --web-dir with --api-only");
  }
  if (state.positional) state.options.workspace = std::move(state.positional);
  return state.options;
}

support::Result<std::uint16_t, StartupError> parse_sidecar_port(std::string_view value) {
  if (!utf8::valid(value)) return fail(StartupError::InvalidArguments);
  auto port = parse_port_digits(value);
  if (!port) return fail(StartupError::InvalidArguments);
  return *port;
}

support::Result<LaunchConfig, StartupError> parse_sidecar_args(Args args) {
  const auto invalid = [] { return fail(StartupError::InvalidArguments); };
  std::array<std::optional<std::string>, 8> values;
  bool parent_stdin = false;
  for (std::size_t next = 0; next < args.size();) {
    const std::string& arg = args[next++];
    std::size_t index = kSidecarNames.size();
    for (std::size_t i = 0; i < kSidecarNames.size(); ++i) {
      if (arg == kSidecarNames[i]) index = i;
    }
    if (index == kSidecarNames.size()) return invalid();  // also empty, non-UTF-8, inline values
    if (static_cast<SidecarField>(index) == SidecarField::ParentStdin) {
      if (parent_stdin) return invalid();
      parent_stdin = true;
      continue;
    }
    if (values[index] || next >= args.size()) return invalid();
    values[index] = args[next++];
  }
  auto value = [&](SidecarField field) -> std::optional<std::string>& {
    return values[static_cast<std::size_t>(field)];
  };
  auto& workspace = value(SidecarField::Workspace);
  auto& private_state = value(SidecarField::PrivateState);
  auto& project = value(SidecarField::Project);
  if (!workspace || !private_state || !project) return invalid();
  if (!utf8::valid(*project) || project->size() > vocab::identity::max_id_bytes ||
      !vocab::identity::check(*project)) {
    return invalid();
  }
  LaunchConfig config;
  config.workspace = *workspace;
  config.private_state = *private_state;
  config.project_id = *project;
  if (auto& web_dir = value(SidecarField::WebDir)) {
    if (web_dir->empty()) return invalid();
    config.web_dir = *web_dir;
  }
  if (auto& port = value(SidecarField::Port)) {
    KV_TRY(config.port, parse_sidecar_port(*port));
  }
  if (auto& ready_file = value(SidecarField::ReadyFile)) config.ready_file = *ready_file;
  if (auto& root = value(SidecarField::AgentConfigRoot)) {
    if (root->empty() || root->front() != '/') return invalid();
    config.agent_config_root = *root;
  }
  config.parent_stdin = parent_stdin;
  return config;
}

std::string launch_link(std::string_view bound_address, std::string_view launch_token) {
  std::string link = "http://";
  link += bound_address;
  link += "/#token=";
  link += launch_token;
  return link;
}

std::string launch_banner(const LaunchConfig& config, std::string_view bound_address,
                          std::string_view launch_token) {
  std::string text;
  if (config.ready_file) {
    text = "Korvelin listening on ";
    text += bound_address;
    text += ". Launch link saved to the private ready-file.\n";
    return text;
  }
  text = "Korvelin v";
  text += kProgramVersion;
  text += "\nWorkspace: ";
  text += config.workspace.native();
  text += "\nProject:   ";
  text += config.project_id;
  text += "\nOpen Korvelin: ";
  text += launch_link(bound_address, launch_token);
  text += '\n';
  return text;
}

}  // namespace korvelin::web::launch::cli
