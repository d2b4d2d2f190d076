#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "korvelin-vocab/runtime.hpp"

namespace {

namespace runtime = korvelin::vocab::runtime;

struct EffortRow {
  const char* label;
  std::string runtime;
  std::optional<std::string> effort;
  bool valid;
};

TEST(ReasoningEffort, ValidityPerRuntime) {
  const std::string letters_128(128, 'a');
  const std::string letters_129(129, 'a');
  const EffortRow rows[] = {
      {"no effort, claude", "claude", std::nullopt, true},
      {"no effort, pi", "pi", std::nullopt, true},
      {"no effort, codex", "codex", std::nullopt, true},
      {"no effort, custom", "opencode", std::nullopt, true},
      {"claude xhigh", "claude", "xhigh", true},
      {"claude max", "claude", "max", true},
      {"claude XHIGH", "claude", "XHIGH", false},
      {"claude off", "claude", "off", false},
      {"claude empty", "claude", "", false},
      {"claude with a blank", "claude", "high ", false},
      {"pi off", "pi", "off", true},
      {"pi minimal", "pi", "minimal", true},
      {"pi none", "pi", "none", false},
      {"codex empty", "codex", "", false},
      {"codex 128 letters", "codex", letters_128, true},
      {"codex 129 letters", "codex", letters_129, false},
      {"codex tab inside", "codex", "hi\tgh", false},
      {"codex word outside its menu", "codex", "turbo", true},
      {"codex inner space", "codex", "very high", true},
      {"codex C1 control", "codex", "high\u0085", false},
      {"codex not UTF-8", "codex", "high\xff", false},
      {"custom empty", "opencode", "", true},
      {"custom 128 bytes", "opencode", letters_128, true},
      {"custom 129 bytes", "opencode", letters_129, false},
      {"custom line feed", "opencode", "high\n", false},
      {"Codex is a custom runtime: empty passes", "Codex", "", true},
      {"Codex is a custom runtime: any word", "Codex", "turbo", true},
      {"Claude is a custom runtime", "Claude", "off", true},
  };
  for (const auto& row : rows) {
    std::optional<std::string_view> effort;
    if (row.effort) effort = *row.effort;
    EXPECT_EQ(runtime::is_valid_reasoning_effort(row.runtime, effort), row.valid) << row.label;
  }
  EXPECT_TRUE(runtime::is_valid_custom_reasoning_effort(""));
  EXPECT_TRUE(runtime::is_valid_custom_reasoning_effort(letters_128));
  EXPECT_FALSE(runtime::is_valid_custom_reasoning_effort(letters_129));
  EXPECT_FALSE(runtime::is_valid_custom_reasoning_effort("a\x7f"));
}

TEST(ReasoningEffort, MenusInTheirFixedOrder) {
  const auto menu = [](std::string_view name) {
    const auto choices = runtime::reasoning_effort_choices(name);
    return std::vector<std::string>(choices.begin(), choices.end());
  };
  EXPECT_EQ(menu("codex"), (std::vector<std::string>{"none", "minimal", "low", "medium", "high", "xhigh", "max",
                                                     "ultra", "persistent"}));
  EXPECT_EQ(menu("claude"), (std::vector<std::string>{"low", "medium", "high", "xhigh", "max"}));
  EXPECT_EQ(menu("pi"), (std::vector<std::string>{"off", "minimal", "low", "medium", "high", "xhigh", "max"}));
  EXPECT_TRUE(menu("opencode").empty());
  EXPECT_TRUE(menu("Codex").empty());
}

TEST(ReasoningEffort, NormalizesConfiguredText) {
  const std::string letters_128(128, 'a');
  const struct {
    const char* label;
    std::string text;
    std::optional<std::string> expected;
  } rows[] = {
      {"menu word with spaces around", "  High  ", "high"},
      {"menu word in capitals", "PERSISTENT", "persistent"},
      {"menu word with tabs and an ideographic space around", "\t\u3000xHigh\n", "xhigh"},
      {"other word keeps its case", "x-high", "x-high"},
      {"other word with the allowed marks", "Deep.Think:v2_b", "Deep.Think:v2_b"},
      {"two words", "very high", std::nullopt},
      {"exclamation mark", "low!", std::nullopt},
      {"empty", "", std::nullopt},
      {"blank", " \t ", std::nullopt},
      {"inner control", "hi\x01gh", std::nullopt},
      {"non-ASCII letter", "höch", std::nullopt},
      {"128 bytes after trimming", " " + letters_128 + " ", letters_128},
      {"129 bytes", letters_128 + "a", std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(runtime::normalize_reasoning_effort(row.text), row.expected) << row.label;
  }
}

}  // namespace
