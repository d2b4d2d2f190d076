// The host of a service without an agent runtime: every instance is
// unsupported with the text naming its runtime, every session it is asked
// to open is refused, and it claims no capability.
#include <gtest/gtest.h>

#include "korvelin-web/agents/no_runtime_host.hpp"

namespace korvelin::web::agents {
namespace {

using Kind = collab::engine::Kind;

TEST(NoRuntimeHost, OffersNothingAndStartsNothing) {
  NoRuntimeHost host;
  collab::lab_state::AgentInstance instance;
  instance.instance_id = "inst-c";
  instance.runtime = *vocab::AgentRuntime::parse("codex");
  const collab::engine::LaunchReadiness unsupported{
      "unsupported", "目录中已没有 Agent「codex」：自定义条目可能已删除或未能加载。实例保留，不会改用其他运行时。"};
  EXPECT_EQ(host.launch_readiness(instance), unsupported);
  EXPECT_EQ(host.readiness_checker()(instance), unsupported);

  collab::engine::NativeLaunchRequest request;
  request.instance = instance;
  const auto opened = host.open_session(request);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, Kind::UnsupportedConfiguration);
  EXPECT_EQ(host.open_session_forked(request, "native-1").error().kind, Kind::UnsupportedConfiguration);
  EXPECT_EQ(host.probe_native_version(instance), std::string("native version unprobed"));
  EXPECT_EQ(host.confirm_acp_resume({}), std::unexpected(Kind::UnsupportedConfiguration));

  EXPECT_FALSE(host.supports_lab_tools(instance));
  EXPECT_FALSE(host.supports_control_mode(instance, collab::lab_state::ControlMode::Automatic));
  EXPECT_FALSE(host.supports_exact_resume(instance));
  EXPECT_TRUE(host.resource_catalog().empty());
  EXPECT_EQ(host.restart_advice(instance, {"model"}, true), "unsupported");
}

}  // namespace
}  // namespace korvelin::web::agents
