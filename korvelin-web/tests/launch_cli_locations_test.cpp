// The friendly form's default locations, over a temporary tree and a fake
// environment.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "korvelin-vocab/workspace/owner_locks.hpp"
#include "korvelin-support/hex.hpp"
#include "korvelin-support/sha256.hpp"
#include "korvelin-web/launch/cli.hpp"

namespace korvelin::web::launch::cli {
namespace {

namespace stdfs = std::filesystem;

class FriendlyLocations : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kv-locations-XXXXXX";
    root_ = stdfs::canonical(mkdtemp(pattern));
    cwd_ = root_ / "cwd";
    stdfs::create_directories(cwd_);
    stdfs::create_directories(root_ / "bin" / "web");
    std::ofstream(root_ / "bin" / "web" / "index.html") << "<html>";
    std::ofstream(root_ / "bin" / "korvelin-web") << "";
    vars_["HOME"] = (root_ / "home").string();
    environment_.current_dir = cwd_;
    environment_.executable = root_ / "bin" / "korvelin-web";
    environment_.env = [this](std::string_view name) -> std::optional<std::string> {
      auto it = vars_.find(std::string(name));
      if (it == vars_.end()) return std::nullopt;
      return it->second;
    };
    environment_.read_owner_binding = [this](const stdfs::path& workspace)
        -> support::Result<std::optional<OwnerBinding>, StartupError> {
      seen_workspace_ = workspace;
      return binding_;
    };
  }
  void TearDown() override { stdfs::remove_all(root_); }

  support::Result<FriendlyLaunch, LaunchError> resolve(const FriendlyOptions& options = {}) {
    return resolve_friendly_launch(options, environment_);
  }
  std::string error_of(const FriendlyOptions& options) {
    auto launch = resolve(options);
    return launch ? "<resolved>" : launch.error().text();
  }
  stdfs::path data_root() const { return root_ / "home" / ".local" / "share" / "korvelin"; }

  stdfs::path root_, cwd_;
  std::map<std::string, std::string> vars_;
  LaunchEnvironment environment_;
  support::Result<std::optional<OwnerBinding>, StartupError> binding_ = std::optional<OwnerBinding>{};
  stdfs::path seen_workspace_;
};

std::string hash8(const stdfs::path& path) {
  auto digest = support::sha256(path.native());
  return support::hex::encode(std::span<const std::uint8_t>(digest.data(), 4));
}

TEST_F(FriendlyLocations, DefaultsForTheCurrentDirectory) {
  auto launch = resolve();
  ASSERT_TRUE(launch) << launch.error().text();
  const auto& config = launch->config;
  EXPECT_EQ(config.workspace, cwd_);
  EXPECT_EQ(seen_workspace_, cwd_);
  EXPECT_EQ(config.project_id, "cwd-" + hash8(cwd_));
  EXPECT_EQ(config.private_state, data_root() / "state" / config.project_id);
  EXPECT_EQ(config.agent_config_root, data_root() / "agent-config");
  EXPECT_EQ(config.web_dir, root_ / "bin" / "web");
  EXPECT_EQ(config.port, 3847);
  EXPECT_FALSE(config.ready_file);
  EXPECT_EQ(stdfs::status(config.private_state).permissions(), stdfs::perms::owner_all);

  vars_["XDG_DATA_HOME"] = (root_ / "xdg").string();
  launch = resolve({.workspace = "ws-rel", .ready_file = "r.json", .port = 0, .parent_stdin = true, .open = true});
  ASSERT_FALSE(launch);
  stdfs::create_directories(cwd_ / "ws-rel");
  launch = resolve({.workspace = "ws-rel", .ready_file = "r.json", .port = 0, .parent_stdin = true, .open = true});
  ASSERT_TRUE(launch) << launch.error().text();
  EXPECT_EQ(launch->config.workspace, cwd_ / "ws-rel");
  EXPECT_EQ(launch->config.private_state.parent_path(), root_ / "xdg" / "korvelin" / "state");
  EXPECT_EQ(launch->config.ready_file, "r.json");
  EXPECT_EQ(launch->config.port, 0);
  EXPECT_TRUE(launch->config.parent_stdin);
  EXPECT_TRUE(launch->open);
}

TEST_F(FriendlyLocations, ProjectIdSlugs) {
  struct Row { std::string name; std::string slug; };
  for (const Row& row : std::vector<Row>{
           {"My Project (v2)", "my-project-v2"}, {"__a__b--", "a_b"}, {"a_-b", "a_b"}, {"a-_b", "a-b"},
           {"!!!", "lab"}, {"日本語", "lab"}, {"x日y", "x-y"}, {std::string("a\xff\xfe" "b"), "a-b"},
           {std::string(200, 'Q'), std::string(55, 'q')}, {std::string(54, 'a') + "-b", std::string(54, 'a')}}) {
    const stdfs::path workspace = root_ / "w" / row.name;
    auto id = derive_project_id(workspace);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, row.slug + "-" + hash8(workspace)) << row.name;
    EXPECT_LE(id->size(), 64u);
    EXPECT_TRUE(is_valid_project_id(*id));
  }
  EXPECT_NE(derive_project_id("/a/lab").value(), derive_project_id("/b/lab").value());
  EXPECT_EQ(derive_project_id("/").value(), "lab-" + hash8("/"));
}

TEST_F(FriendlyLocations, DataRootOnlyWhenADefaultNeedsIt) {
  vars_.clear();
  const std::string no_root =
      "could not determine private data directory (set an absolute XDG_DATA_HOME or HOME, or pass --private-state "
      "and --agent-config-root)";
  EXPECT_EQ(error_of({}), no_root);
  EXPECT_EQ(error_of({.private_state = (root_ / "ps").string()}), no_root);
  EXPECT_EQ(error_of({.agent_config_root = (root_ / "ac").string()}), no_root);
  vars_["HOME"] = "relative";
  vars_["XDG_DATA_HOME"] = "";
  EXPECT_EQ(error_of({}), no_root);
  auto launch = resolve({.private_state = "ps", .agent_config_root = "ac"});
  ASSERT_TRUE(launch) << launch.error().text();
  EXPECT_EQ(launch->config.private_state, cwd_ / "ps");
  EXPECT_EQ(launch->config.agent_config_root, cwd_ / "ac");
  // An owner binding supplies the private directory.
  binding_ = std::optional<OwnerBinding>(OwnerBinding{"bound-1", root_ / "bound-state"});
  launch = resolve({.agent_config_root = "ac"});
  ASSERT_TRUE(launch) << launch.error().text();
  EXPECT_EQ(launch->config.project_id, "bound-1");
  EXPECT_EQ(launch->config.private_state, root_ / "bound-state");
}

TEST_F(FriendlyLocations, OwnerBindingAndExplicitProject) {
  binding_ = std::optional<OwnerBinding>(OwnerBinding{"bound-1", root_ / "bound-state"});
  auto launch = resolve();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->config.project_id, "bound-1");
  EXPECT_EQ(launch->config.private_state, root_ / "bound-state");
  launch = resolve({.project = "bound-1"});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->config.private_state, data_root() / "state" / "bound-1");

  binding_ = support::fail(StartupError::workspace("workspace ownership metadata requires reconciliation"));
  EXPECT_EQ(error_of({}), "workspace ownership metadata requires reconciliation");
}

TEST_F(FriendlyLocations, ReadsTheWorkspaceOwnerRecord) {
  const auto locks = root_ / "locks";
  const auto bound_state = root_ / "bound-state";
  stdfs::create_directories(bound_state);
  {
    auto owner = vocab::workspace::acquire_owner_locks(cwd_, bound_state, "bound-1", locks);
    ASSERT_TRUE(owner);
  }
  auto binding = read_workspace_owner_binding(cwd_, locks);
  ASSERT_TRUE(binding);
  ASSERT_TRUE(binding->has_value());
  EXPECT_EQ((*binding)->project_id, "bound-1");
  EXPECT_EQ((*binding)->private_directory, bound_state);
  EXPECT_EQ(read_workspace_owner_binding(root_ / "bin", locks).value(), std::nullopt);

  environment_.read_owner_binding = [locks](const stdfs::path& workspace) {
    return read_workspace_owner_binding(workspace, locks);
  };
  auto launch = resolve();
  ASSERT_TRUE(launch) << launch.error().text();
  EXPECT_EQ(launch->config.project_id, "bound-1");
  EXPECT_EQ(launch->config.private_state, bound_state);
}

TEST_F(FriendlyLocations, Refusals) {
  std::ofstream(root_ / "file") << "x";
  stdfs::create_directories(root_ / "target");
  stdfs::create_directory_symlink(root_ / "target", root_ / "link");
  struct Row { FriendlyOptions options; std::string message; };
  for (const Row& row : std::vector<Row>{
           {{.workspace = "missing"},
            "workspace directory is unavailable (" + (cwd_ / "missing").string() + "): No such file or directory"},
           {{.workspace = (root_ / "file").string()}, "workspace path is not a directory: " + (root_ / "file").string()},
           {{.private_state = (root_ / "a" / ".." / "b").string()}, "--private-state must not contain '..' components"},
           {{.agent_config_root = "../x"}, "--agent-config-root must not contain '..' components"},
           {{.private_state = (root_ / "link").string()},
            "private directory must not be a symlink: " + (root_ / "link").string()},
           {{.private_state = (root_ / "file").string()},
            "private path exists and is not a directory: " + (root_ / "file").string()},
           {{.private_state = (root_ / "file" / "sub").string()},
            "failed to inspect private directory " + (root_ / "file" / "sub").string() + ": Not a directory"},
           {{.web_dir = "no-such-web"}, "web-dir must contain a built index.html and be an absolute directory"},
       }) {
    EXPECT_EQ(error_of(row.options), row.message);
  }
}

TEST_F(FriendlyLocations, WebAssets) {
  // An unusable KORVELIN_WEB_DIR is passed over silently.
  stdfs::create_directories(root_ / "empty-web");
  vars_["KORVELIN_WEB_DIR"] = (root_ / "empty-web").string();
  EXPECT_EQ(resolve()->config.web_dir, root_ / "bin" / "web");
  std::ofstream(root_ / "empty-web" / "index.html") << "<html>";
  EXPECT_EQ(resolve()->config.web_dir, root_ / "empty-web");

  // An index.html that is a link to a file elsewhere is refused.
  stdfs::remove(root_ / "bin" / "web" / "index.html");
  stdfs::create_symlink(root_ / "empty-web" / "index.html", root_ / "bin" / "web" / "index.html");
  EXPECT_EQ(check_web_candidate(root_ / "bin" / "web"), std::nullopt);
  vars_.erase("KORVELIN_WEB_DIR");
  EXPECT_TRUE(error_of({}).starts_with("could not locate built Web UI assets (checked KORVELIN_WEB_DIR"));

  // ../share/korvelin/web beside the executable's directory.
  stdfs::create_directories(root_ / "share" / "korvelin" / "web");
  std::ofstream(root_ / "share" / "korvelin" / "web" / "index.html") << "<html>";
  EXPECT_EQ(resolve()->config.web_dir, root_ / "share" / "korvelin" / "web");

  // --api-only never searches; --web-dir is canonicalised without an index test.
  stdfs::remove_all(root_ / "share");
  auto launch = resolve({.api_only = true});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->config.web_dir, "");
  launch = resolve({.web_dir = (root_ / "empty-web" / ".").string()});
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->config.web_dir, root_ / "empty-web");
}

}  // namespace
}  // namespace korvelin::web::launch::cli
