// The coordinator's native slash commands (reported menu, else the table of
// its runtime family) and the compaction verdict asked of the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvelin-collaboration/engine/native_commands.hpp"
#include "korvelin-collaboration/tests/engine_views_fixture.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab {
namespace {

using engine::CoordinatorCommand;

std::vector<std::string> names(const std::vector<CoordinatorCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& command : commands) out.push_back(command.name);
  return out;
}

TEST(NativeCommandTable, FamiliesAreMatchedTrimmedAndCaseFolded) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"codex", {"compact", "review"}},
      {"claude", {"compact", "review", "init", "context", "cost", "doctor"}},
      {" Qwen ", {"compact", "compress"}},
      {"CLAUDE\t", {"compact", "review", "init", "context", "cost", "doctor"}},
      {"oh-my-pi", {"compact"}},
      {"my-runtime", {"compact"}},
      {"", {"compact"}},
  };
  for (const auto& [family, expected] : cases) {
    SCOPED_TRACE(family);
    EXPECT_EQ(names(engine::native_command_table(family)), expected);
  }
  const auto codex = engine::native_command_table("codex");
  EXPECT_EQ(json::to_text(codex.front()),
            R"({"name":"compact","description":"压缩当前线程上下文，保留核心工作记忆","kind":"command","hint":null})");
  EXPECT_EQ(codex.back(), (CoordinatorCommand{"review", "审查当前未提交改动或指定分支", "command", "[branch]"}));
  EXPECT_EQ(engine::native_command_table("qwen").front().description, "压缩当前会话上下文（自动映射为 Qwen /compress）");
  EXPECT_EQ(engine::native_command_table("pi").front(),
            (CoordinatorCommand{"compact", "压缩当前会话上下文，保留核心工作记忆", "command", "[focus]"}));
}

class NativeCommandsTest : public testing::EngineViewsTest {
 protected:
  void coordinator(vocab::AgentRuntime runtime, std::optional<std::string> session = std::nullopt) {
    seed([&](lab_state::LabState& state) {
      state.instances["c1"].instance_id = "c1";
      state.instances["c1"].runtime = runtime;
      state.coordinator = lab_state::Coordinator{"c1", session};
    });
  }
};

TEST_F(NativeCommandsTest, TheReportedMenuWhenNotEmptyElseTheRuntimesTable) {
  EXPECT_TRUE(engine::coordinator_native_commands(e()).empty());  // no coordinator

  coordinator(vocab::AgentRuntime::codex());
  EXPECT_EQ(names(engine::coordinator_native_commands(e())), (std::vector<std::string>{"compact", "review"}));
  e().native_command_menus["c1"] = {};
  EXPECT_EQ(names(engine::coordinator_native_commands(e())), (std::vector<std::string>{"compact", "review"}));
  const std::vector<CoordinatorCommand> reported = {{"plan", "Plan the work", "command", std::nullopt}};
  e().native_command_menus["c1"] = reported;
  EXPECT_EQ(engine::coordinator_native_commands(e()), reported);

  coordinator(*vocab::AgentRuntime::parse("qwen"));
  e().native_command_menus.clear();
  EXPECT_EQ(names(engine::coordinator_native_commands(e())), (std::vector<std::string>{"compact", "compress"}));

  seed([](lab_state::LabState& state) { state.instances.clear(); });
  EXPECT_TRUE(engine::coordinator_native_commands(e()).empty());
  coordinator(vocab::AgentRuntime::codex());
  e().closed = true;
  EXPECT_TRUE(engine::coordinator_native_commands(e()).empty());
}

TEST_F(NativeCommandsTest, TheVerdictIsTheHostsForTheCoordinatorsInstanceModeAndRestriction) {
  EXPECT_EQ(engine::coordinator_compaction_verdict(e()),
            (engine::CompactionVerdict{"尚未选择主控，无法判断上下文压缩能力。", false}));
  seed([](lab_state::LabState& state) { state.coordinator = lab_state::Coordinator{"c-gone", std::nullopt}; });
  EXPECT_EQ(engine::coordinator_compaction_verdict(e()),
            (engine::CompactionVerdict{"主控实例不可用，已保留当前上下文。", false}));
  EXPECT_EQ(calls().count("compaction_notice"), 0u);

  host().compaction = {"只能在完整模式下压缩。", false};
  coordinator(vocab::AgentRuntime::claude(), "s1");
  seed([](lab_state::LabState& state) { state.mode = lab_state::ControlMode::Fine; });
  EXPECT_EQ(engine::coordinator_compaction_verdict(e()), host().compaction);
  live("s1").restricted = true;
  EXPECT_EQ(engine::coordinator_compaction_verdict(e()), host().compaction);
  const auto asked = calls().of("compaction_notice");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].arguments, (json::Value{{"instance", "c1"}, {"mode", "fine"}, {"summary_only", false}}));
  EXPECT_EQ(asked[1].arguments, (json::Value{{"instance", "c1"}, {"mode", "fine"}, {"summary_only", true}}));

  e().closed = true;
  EXPECT_EQ(engine::coordinator_compaction_verdict(e()),
            (engine::CompactionVerdict{"无法读取主控配置，已保留当前上下文。", false}));
}

}  // namespace
}  // namespace korvelin::collab
