#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvelin-vocab/agent_runtime.hpp"

namespace {

using korvelin::vocab::AgentRuntime;
using Kind = AgentRuntime::Kind;

TEST(AgentRuntime, ParsesBuiltInsAndCustomIdsByTheByteRule) {
  struct Row {
    std::string text;
    std::optional<Kind> kind;  // none: invalid
  };
  const Row rows[] = {
      {"codex", Kind::Codex},
      {"claude", Kind::Claude},
      {"Codex", std::nullopt},
      {"CLAUDE", std::nullopt},
      {" codex", std::nullopt},
      {"codex ", std::nullopt},
      {"codex2", Kind::Custom},
      {"claude-code", Kind::Custom},
      {"gemini", Kind::Custom},
      {"0", Kind::Custom},
      {"a.b_c-d", Kind::Custom},
      {"-a", std::nullopt},
      {".a", std::nullopt},
      {"_a", std::nullopt},
      {"a b", std::nullopt},
      {"a/b", std::nullopt},
      {"a:b", std::nullopt},
      {"é", std::nullopt},
      {"aB", std::nullopt},
      {std::string(80, 'x'), Kind::Custom},
      {std::string(81, 'x'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("\"" + row.text + "\"");
    const auto runtime = AgentRuntime::parse(row.text);
    ASSERT_EQ(runtime.has_value(), row.kind.has_value());
    if (!runtime) continue;
    EXPECT_EQ(runtime->kind(), *row.kind);
    EXPECT_EQ(runtime->fmt(), row.text);  // written back exactly as read
  }
}

TEST(AgentRuntime, DeserializeRefusesWithTheFixedMessage) {
  EXPECT_EQ(AgentRuntime::deserialize("claude").value(), AgentRuntime::claude());
  const auto refused = AgentRuntime::deserialize("Claude");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid agent runtime");
  EXPECT_EQ(refused.error().fault, korvelin::json::Fault::Data);
}

TEST(AgentRuntime, OrdersByWrittenForm) {
  const auto gemini = *AgentRuntime::parse("gemini");
  EXPECT_LT(AgentRuntime::claude(), AgentRuntime::codex());
  EXPECT_LT(AgentRuntime::codex(), gemini);
  EXPECT_LT(*AgentRuntime::parse("0x"), AgentRuntime::claude());
  EXPECT_NE(*AgentRuntime::parse("codex2"), AgentRuntime::codex());
}

}  // namespace
