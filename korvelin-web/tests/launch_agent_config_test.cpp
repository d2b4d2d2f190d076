// The agent-configuration root's check against the service's directories.
#include <gtest/gtest.h>

#include "korvelin-web/agent_config/store.hpp"

namespace korvelin::web::agent_config {
namespace {

using launch::LaunchConfig;
using launch::StartupError;

LaunchConfig base() {
  LaunchConfig config;
  config.workspace = "/home/u/ws";
  config.private_state = "/home/u/.local/share/korvelin/state/p";
  config.web_dir = "/opt/korvelin/web";
  config.project_id = "p";
  return config;
}

TEST(AgentConfigPrepare, WithoutRootNothingIsConfigured) {
  auto handles = prepare_store(base(), nullptr);
  ASSERT_TRUE(handles);
  EXPECT_EQ((*handles)->initialization, nullptr);
  EXPECT_FALSE((*handles)->root);
}

TEST(AgentConfigPrepare, RootMustStandApart) {
  struct Row { std::string root; bool accepted; };
  for (const Row& row : std::vector<Row>{
           {"/home/u/.local/share/korvelin/agent-config", true},
           {"/home/u/.local/share/korvelin/agent-config/", true},
           {"/home/u/ws", false},
           {"/home/u/ws/", false},
           {"/home/u/./ws", false},
           {"/home/u/ws/inner", false},
           {"/home/u", false},
           {"/home/u/.local/share/korvelin/state/p/cfg", false},
           {"/opt/korvelin", false},
           {"/home/u/wsx", true},
           {"/home/u/WS", true},  // names compare byte for byte
           {"relative/cfg", false},
           {"/home/u/a/../cfg", false},
       }) {
    LaunchConfig config = base();
    config.agent_config_root = row.root;
    auto handles = prepare_store(config, nullptr);
    EXPECT_EQ(handles.has_value(), row.accepted) << row.root;
    if (!handles) {
      EXPECT_EQ(handles.error(), StartupError::InvalidArguments);
    }
  }
}

TEST(AgentConfigPrepare, ProtectedDirectoriesMustBeAbsoluteAndTheWebDirOnlyWhenGiven) {
  LaunchConfig config = base();
  config.agent_config_root = "/opt/korvelin/web/../cfg";
  EXPECT_FALSE(prepare_store(config, nullptr));
  config.agent_config_root = "/cfg";
  config.workspace = "ws";
  EXPECT_EQ(prepare_store(config, nullptr).error(), StartupError::InvalidArguments);
  config = base();
  config.web_dir.clear();
  config.agent_config_root = "/";
  EXPECT_FALSE(prepare_store(config, nullptr));  // "/" contains everything
  config.agent_config_root = "/opt/korvelin/web/cfg";
  auto handles = prepare_store(config, nullptr);
  ASSERT_TRUE(handles);
  EXPECT_EQ((*handles)->protected_directories.size(), 2u);
  EXPECT_EQ((*handles)->root, "/opt/korvelin/web/cfg");
}

TEST(AgentConfigPrepare, TheAreaSaysItsWorkerDidNotRun) {
  LaunchConfig config = base();
  config.agent_config_root = "/cfg";
  auto handles = prepare_store(config, nullptr);
  ASSERT_TRUE(handles && (*handles)->initialization);
  auto outcome = (*handles)->initialization->get();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->failure, InitFailure::WorkerUnavailable);
  EXPECT_EQ(init_failure_name(*outcome->failure), "worker_unavailable");
  // The service-state slot keeps its first value.
  (*handles)->bind_service_state(nullptr);
  EXPECT_TRUE((*handles)->service_state->get().has_value());
}

}  // namespace
}  // namespace korvelin::web::agent_config
