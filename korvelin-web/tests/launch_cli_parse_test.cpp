// The two launch grammars, the help and version texts and the banner.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-web/launch/cli.hpp"

namespace korvelin::web::launch::cli {
namespace {

using Argv = std::vector<std::string>;

FriendlyParse friendly(const Argv& args) { return parse_friendly_options(args); }

std::string friendly_error(const Argv& args) {
  auto parsed = friendly(args);
  const auto* error = std::get_if<LaunchError>(&parsed);
  return error ? error->text() : "<no error>";
}

FriendlyOptions friendly_ok(const Argv& args) {
  auto parsed = friendly(args);
  if (const auto* error = std::get_if<LaunchError>(&parsed)) ADD_FAILURE() << error->text();
  const auto* options = std::get_if<FriendlyOptions>(&parsed);
  return options ? *options : FriendlyOptions{};
}

TEST(CliTexts, HelpIs34LinesOf1777Bytes) {
  auto help = help_text();
  EXPECT_EQ(help.size(), 1777u);
  EXPECT_EQ(std::count(help.begin(), help.end(), '\n'), 34);
  EXPECT_TRUE(help.starts_with("Korvelin 0.2.13 — Local-first"));
  EXPECT_TRUE(help.ends_with("  KORVELIN_WEB_DIR           Absolute path to built Web UI assets\n"));
  EXPECT_EQ(version_text(), "korvelin 0.2.13\n");
}

TEST(CliProgramName, FriendlyNames) {
  struct Row { std::string path; bool friendly; };
  for (const Row& row : std::vector<Row>{
           {"korvelin", true}, {"/usr/bin/korvelin", true}, {"KORVELIN.EXE", true}, {"korvelin.exe", true},
           {"Korvelin", true}, {"korvelin-web.exe", false}, {"korvelin2.exe", false}, {".exe", false},
           {"", false}, {"/opt/korvelin/korvelin-web", false}, {"korvelin.exe.exe", false},
           {std::string("korvelin\xff"), false}}) {
    EXPECT_EQ(is_friendly_program_name(row.path), row.friendly) << row.path;
  }
}

TEST(CliProjectId, Pattern) {
  EXPECT_TRUE(is_valid_project_id("a_b-1"));
  EXPECT_TRUE(is_valid_project_id("9"));
  EXPECT_TRUE(is_valid_project_id(std::string(64, 'a')));
  EXPECT_FALSE(is_valid_project_id(std::string(65, 'a')));
  EXPECT_FALSE(is_valid_project_id("_ab"));
  EXPECT_FALSE(is_valid_project_id("-ab"));
  EXPECT_FALSE(is_valid_project_id(""));
  EXPECT_FALSE(is_valid_project_id("a b"));
  EXPECT_FALSE(is_valid_project_id("é"));
}

TEST(CliFriendly, AcceptedForms) {
  EXPECT_EQ(friendly_ok({"serve"}), FriendlyOptions{});
  EXPECT_EQ(friendly_ok({}), FriendlyOptions{});

  auto o = friendly_ok({"serve", "dir", "--project", "a_b-1", "--state-dir=/s", "--agent-config-root", "/c",
                        "--web-dir", "/w", "--ready-file", "/r", "--port=8080", "--parent-stdin", "--open"});
  EXPECT_EQ(o.workspace, "dir");
  EXPECT_EQ(o.project, "a_b-1");
  EXPECT_EQ(o.private_state, "/s");
  EXPECT_EQ(o.agent_config_root, "/c");
  EXPECT_EQ(o.web_dir, "/w");
  EXPECT_EQ(o.ready_file, "/r");
  EXPECT_EQ(o.port, 8080);
  EXPECT_TRUE(o.parent_stdin);
  EXPECT_TRUE(o.open);
  EXPECT_FALSE(o.api_only);

  EXPECT_EQ(friendly_ok({"--port", "8080"}).port, 8080);
  EXPECT_EQ(friendly_ok({"--port=+80"}).port, 80);
  EXPECT_EQ(friendly_ok({"--port", "0"}).port, 0);
  EXPECT_EQ(friendly_ok({"--port", "65535"}).port, 65535);
  // A value option consumes the next argument whatever it holds.
  EXPECT_EQ(friendly_ok({"--workspace", "--port"}).workspace, "--port");
  EXPECT_EQ(friendly_ok({"--", "-dir"}).workspace, "-dir");
  EXPECT_EQ(friendly_ok({"--", "serve"}).workspace, "serve");
  // "serve" is skipped only in first place.
  EXPECT_EQ(friendly_ok({"x", "--api-only"}).workspace, "x");
  EXPECT_TRUE(friendly_ok({"--api-only"}).api_only);
  // An inline value may hold "=".
  EXPECT_EQ(friendly_ok({"--workspace=a=b"}).workspace, "a=b");
}

TEST(CliFriendly, HelpAndVersionReturnAtOnce) {
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(friendly({"serve", "--help"})));
  EXPECT_TRUE(std::holds_alternative<HelpRequest>(friendly({"-h", "--bogus"})));
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(friendly({"--port", "1", "-V"})));
  EXPECT_TRUE(std::holds_alternative<VersionRequest>(friendly({"--version", "--help"})));
  // Options before them must have parsed.
  EXPECT_EQ(friendly_error({"--port", "x", "--help"}), "invalid --port value 'x' (expected 0..=65535)");
}

TEST(CliFriendly, Refusals) {
  struct Row { Argv args; std::string message; };
  const std::string unknown_suffix = " (run with --help for usage)";
  for (const Row& row : std::vector<Row>{
           {{""}, "workspace path must not be empty"},
           {{"--", ""}, "workspace path must not be empty"},
           {{"a", "b"}, "unexpected extra positional argument (only one workspace directory may be provided)"},
           {{"--", "a", "--", }, "unexpected extra positional argument (only one workspace directory may be provided)"},
           {{std::string("--\xff")}, "unknown non-UTF-8 option"},
           {{"--bogus"}, "unknown option: --bogus" + unknown_suffix},
           {{"-"}, "unknown option: -" + unknown_suffix},
           {{"--open=1"}, "unknown option: --open=1" + unknown_suffix},
           {{"--help="}, "unknown option: --help=" + unknown_suffix},
           {{"-h=x"}, "unknown option: -h=x" + unknown_suffix},
           {{"-H"}, "unknown option: -H" + unknown_suffix},
           {{"-v"}, "unknown option: -v" + unknown_suffix},
           {{"--workspace", "a", "--workspace", "b"}, "duplicate option: --workspace"},
           {{"--state-dir", "a", "--private-state", "b"}, "duplicate option: --private-state / --state-dir"},
           {{"--private-state", "a", "--state-dir"}, "duplicate option: --private-state / --state-dir"},
           {{"--open", "--open"}, "duplicate option: --open"},
           {{"--api-only", "--api-only"}, "duplicate option: --api-only"},
           {{"--parent-stdin", "--parent-stdin"}, "duplicate option: --parent-stdin"},
           {{"--port", "1", "--port", "2"}, "duplicate option: --port"},
           {{"--state-dir"}, "missing value for --state-dir"},
           {{"--state-dir="}, "missing value for --state-dir"},
           {{"--port", ""}, "missing value for --port"},
           {{"--project", ""}, "missing value for --project"},
           {{"--port", "65536"}, "invalid --port value '65536' (expected 0..=65535)"},
           {{"--port", "-1"}, "invalid --port value '-1' (expected 0..=65535)"},
           {{"--port", "+"}, "invalid --port value '+' (expected 0..=65535)"},
           {{"--port", "1 "}, "invalid --port value '1 ' (expected 0..=65535)"},
           {{"--port", "99999999999999999999"}, "invalid --port value '99999999999999999999' (expected 0..=65535)"},
           {{"--port", std::string("8\xff")}, "invalid --port value (expected 0..=65535)"},
           {{"--project", std::string("a\xff")}, "--project must be valid UTF-8"},
           {{"--project", "_ab"},
            "invalid --project ID (must be 1..=64 chars of [A-Za-z0-9_-], starting with an ASCII letter or digit)"},
           {{"--project", std::string(65, 'a')},
            "invalid --project ID (must be 1..=64 chars of [A-Za-z0-9_-], starting with an ASCII letter or digit)"},
           {{"dir", "--workspace", "w"}, "cannot specify both positional [WORKSPACE_DIR] and --workspace"},
           {{"--web-dir", "/w", "--api-only"}, "cannot combine --web-dir with --api-only"},
           // The positional-and-option conflict is judged after every argument parsed.
           {{"dir", "--workspace", "w", "--bogus"}, "unknown option: --bogus" + unknown_suffix},
       }) {
    EXPECT_EQ(friendly_error(row.args), row.message) << ::testing::PrintToString(row.args);
  }
}

TEST(CliSidecar, AcceptedForms) {
  auto config = parse_sidecar_args(Argv{"--workspace", "ws", "--private-state", "ps", "--project", "p 1"});
  // The identifier rule refuses white space.
  EXPECT_FALSE(config);

  config = parse_sidecar_args(Argv{"--workspace", "rel/ws", "--private-state", "/ps", "--project", "é-x"});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->workspace, "rel/ws");
  EXPECT_EQ(config->private_state, "/ps");
  EXPECT_EQ(config->project_id, "é-x");
  EXPECT_EQ(config->web_dir, "");
  EXPECT_EQ(config->port, 3847);
  EXPECT_FALSE(config->ready_file);
  EXPECT_FALSE(config->agent_config_root);
  EXPECT_FALSE(config->parent_stdin);

  config = parse_sidecar_args(Argv{"--parent-stdin", "--project", std::string(512, 'p'), "--workspace", "--port",
                                   "--private-state", "", "--web-dir", "/w", "--port", "+0", "--ready-file", "r",
                                   "--agent-config-root", "/c"});
  ASSERT_TRUE(config);
  EXPECT_EQ(config->workspace, "--port");
  EXPECT_EQ(config->private_state, "");
  EXPECT_EQ(config->web_dir, "/w");
  EXPECT_EQ(config->port, 0);
  EXPECT_EQ(config->ready_file, "r");
  EXPECT_EQ(config->agent_config_root, "/c");
  EXPECT_TRUE(config->parent_stdin);
}

TEST(CliSidecar, EveryDeviationIsTheUsageLine) {
  const Argv base{"--workspace", "/w", "--private-state", "/p", "--project", "p"};
  auto with = [&](Argv extra) {
    Argv args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  for (const Argv& args : std::vector<Argv>{
           {},
           {"--workspace", "/w", "--private-state", "/p"},
           {"--workspace", "/w", "--project", "p"},
           {"--private-state", "/p", "--project", "p"},
           with({""}),
           with({"positional"}),
           with({"--state-dir", "/s"}),
           with({"--api-only"}),
           with({"--open"}),
           with({"-h"}),
           with({"--help"}),
           with({"--port=1"}),
           with({"--parent-stdin", "--parent-stdin"}),
           with({"--workspace", "/w"}),
           with({"--port"}),
           with({"--port", "65536"}),
           with({"--port", "x"}),
           with({"--port", std::string("1\xff")}),
           with({"--web-dir", ""}),
           with({"--agent-config-root", "rel"}),
           with({"--agent-config-root", ""}),
           with({std::string("--\xff")}),
           {"--workspace", "/w", "--private-state", "/p", "--project", std::string(513, 'p')},
           {"--workspace", "/w", "--private-state", "/p", "--project", ""},
           {"--workspace", "/w", "--private-state", "/p", "--project", std::string("p\xff")},
           {"--workspace", "/w", "--private-state", "/p", "--project", "a\tb"},
       }) {
    auto parsed = parse_sidecar_args(args);
    ASSERT_FALSE(parsed) << ::testing::PrintToString(args);
    EXPECT_EQ(parsed.error(), StartupError::InvalidArguments);
  }
  EXPECT_TRUE(parse_sidecar_args(base));
}

TEST(CliBanner, ReadyFileHidesTheToken) {
  LaunchConfig config;
  config.workspace = "/home/u/lab";
  config.project_id = "lab-0a1b2c3d";
  EXPECT_EQ(launch_banner(config, "127.0.0.1:3847", "ab12"),
            "Korvelin v0.2.13\nWorkspace: /home/u/lab\nProject:   lab-0a1b2c3d\n"
            "Open Korvelin: http://127.0.0.1:3847/#token=ab12\n");
  config.ready_file = "/p/ready.json";
  EXPECT_EQ(launch_banner(config, "127.0.0.1:5000", "ab12"),
            "Korvelin listening on 127.0.0.1:5000. Launch link saved to the private ready-file.\n");
}

}  // namespace
}  // namespace korvelin::web::launch::cli
