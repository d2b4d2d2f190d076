#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "korvelin-support/platform/locations.hpp"

namespace platform = korvelin::platform;

namespace {

platform::EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    const auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string text(const std::optional<std::filesystem::path>& p) { return p ? p->string() : "(none)"; }

}  // namespace

TEST(PlatformLocations, FollowTheXdgRulesAndIgnoreRelativeValues) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string home, data, state, runtime, temp, root;
  };
  const std::string none = "(none)";
  const Case cases[] = {
      {{}, none, none, none, none, "/tmp", none},
      {{{"HOME", "/home/u"}},
       "/home/u", "/home/u/.local/share", "/home/u/.local/state", none, "/tmp", "/home/u/.local/share/korvelin"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}},
       "/home/u", "/data", "/state", none, "/tmp", "/data/korvelin"},
      {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}, {"XDG_STATE_HOME", "rel/state"}},
       "/home/u", "/home/u/.local/share", "/home/u/.local/state", none, "/tmp", "/home/u/.local/share/korvelin"},
      {{{"HOME", "home/u"}, {"XDG_DATA_HOME", "data"}}, none, none, none, none, "/tmp", none},
      {{{"XDG_DATA_HOME", "/x/"}}, none, "/x/", none, none, "/tmp", "/x/korvelin"},
      {{{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}},
       none, none, none, "/run/user/1000", "/var/tmp", none},
      {{{"XDG_RUNTIME_DIR", "run/user"}, {"TMPDIR", "tmp"}}, none, none, none, none, "/tmp", none},
      {{{"TMPDIR", ""}}, none, none, none, none, "/tmp", none},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
    SCOPED_TRACE(label);
    const auto env = fake_env(c.env);
    EXPECT_EQ(text(platform::home_directory(env)), c.home);
    EXPECT_EQ(text(platform::data_home(env)), c.data);
    EXPECT_EQ(text(platform::state_home(env)), c.state);
    EXPECT_EQ(text(platform::runtime_directory(env)), c.runtime);
    EXPECT_EQ(platform::temp_directory(env).string(), c.temp);
    EXPECT_EQ(text(platform::korvelin_data_root(env)), c.root);
  }
}

TEST(PlatformLocations, ProcessEnvironmentReadsThisProcess) {
  ::setenv("KORVELIN_TEST_LOCATION", "/somewhere", 1);
  ::unsetenv("KORVELIN_TEST_UNSET");
  const auto env = platform::process_environment();
  EXPECT_EQ(env("KORVELIN_TEST_LOCATION"), "/somewhere");
  EXPECT_EQ(env("KORVELIN_TEST_UNSET"), std::nullopt);
  ::unsetenv("KORVELIN_TEST_LOCATION");
}
