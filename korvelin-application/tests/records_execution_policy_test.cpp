#include "korvelin-application/execution_policy.hpp"

#include "korvelin-support/json/testing.hpp"
#include "korvelin-vocab/version_text.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {
namespace app = korvelin::application;
namespace jt = korvelin::json::testing;
namespace ts = app::tool_selection;
using app::ApplicationError;
using app::DispatchRule;
using app::DispatchRuleDefinition;
using app::DispatchRuleRef;
using app::TaskExecutionPolicy;
using app::TaskExecutionPolicyInput;

TEST(DispatchRuleForms, WriteReadAndRefuse) {
  const DispatchRule rule{"r1", "3", {"Fast lane", "w1", {"w2"}, true}};
  jt::expect_round_trip(rule, R"({"rule_id":"r1","version":"3","definition":{"name":"Fast lane",)"
                              R"("primary_instance_id":"w1","fallback_instance_ids":["w2"],"allow_pre_start_fallback":true}})");
  jt::expect_reads<DispatchRule>({
      {R"({"rule_id":"r1","version":"3","definition":{"name":"n","primary_instance_id":"w1"},"note":1})",
       DispatchRule{"r1", "3", {"n", "w1", {}, false}}},
  });
  jt::expect_refusals<DispatchRule>({
      {R"({"rule_id":"r1","version":3,"definition":{"name":"n","primary_instance_id":"w1"}})",
       "invalid type: integer `3`, expected a string"},
      {R"({"rule_id":"r1","version":"3","definition":{"name":"n","primary_instance_id":"w1","note":1}})",
       "unknown field `note`, expected one of `name`, `primary_instance_id`, `fallback_instance_ids`, "
       "`allow_pre_start_fallback`"},
      {R"({"rule_id":"r1","version":"3","definition":{"name":"n","primary_instance_id":"w1","fallback_instance_ids":null}})",
       "invalid type: null, expected a sequence"},
      {R"({"rule_id":"r1","version":"3","definition":{"name":"n","primary_instance_id":"w1","allow_pre_start_fallback":null}})",
       "invalid type: null, expected a boolean"},
      {R"({"rule_id":"r1","version":"3","definition":{}})", "missing field `name`"},
  });
  jt::expect_refusals<DispatchRuleRef>({{R"({"rule_id":"r","version":"1","x":0})",
                                         "unknown field `x`, expected `rule_id` or `version`"},
                                        {R"({"rule_id":"r","version":1})", "invalid type: integer `1`, expected a string"}});
}

TEST(TaskExecutionPolicyForm, RuleRefAsNullAndToolsLeftOut) {
  jt::expect_round_trip(TaskExecutionPolicy{"1", std::nullopt, 0, std::nullopt, std::nullopt},
                        R"({"version":"1","rule_ref":null,"authorized_retry_limit":0,"per_run_max_turns":null})");
  jt::expect_round_trip(TaskExecutionPolicy{"2", DispatchRuleRef{"r1", "007"}, 3, 50, app::ToolSelection{ts::Inherit{}}},
                        R"({"version":"2","rule_ref":{"rule_id":"r1","version":"007"},"authorized_retry_limit":3,)"
                        R"("per_run_max_turns":50,"tools":{"kind":"inherit"}})");
  jt::expect_round_trip(TaskExecutionPolicyInput{std::nullopt, 1, std::nullopt, std::nullopt},
                        R"({"rule_ref":null,"authorized_retry_limit":1,"per_run_max_turns":null})");
}

TEST(VersionTexts, PlainDigitsWithinRange) {
  for (const char* good : {"1", "9223372036854775806", "0007"}) {
    EXPECT_TRUE(app::execution_policy::valid_version_text(good)) << good;
  }
  for (const char* bad : {"0", "9223372036854775807", "18446744073709551616", "+1", "-1", " 1", "1 ", ""}) {
    EXPECT_FALSE(app::execution_policy::valid_version_text(bad)) << bad;
  }
  EXPECT_EQ(korvelin::vocab::records::format_next_version(0).value(), "1");
  EXPECT_EQ(korvelin::vocab::records::format_next_version(9223372036854775805ULL).value(), "9223372036854775806");
  EXPECT_FALSE(korvelin::vocab::records::format_next_version(9223372036854775806ULL));
  EXPECT_FALSE(korvelin::vocab::records::format_next_version(18446744073709551615ULL));
}

TEST(DispatchRuleDefinitionValidate, NamePrimaryAndDistinctFallbacks) {
  const auto numbered = [](std::size_t n) {
    std::vector<std::string> ids;
    for (std::size_t k = 0; k < n; ++k) ids.push_back("f" + std::to_string(k));
    return ids;
  };
  struct Row {
    const char* name;
    DispatchRuleDefinition definition;
    bool valid;
  };
  const std::vector<Row> rows = {
      {"minimal", {"n", "w1", {}, false}, true},
      {"name of 16384 bytes", {std::string(16384, 'n'), "w1", {}, false}, true},
      {"name of 16385 bytes", {std::string(16385, 'n'), "w1", {}, false}, false},
      {"name of white space", {" \t\xe3\x80\x80", "w1", {}, false}, false},
      {"primary with a space", {"n", "w 1", {}, false}, false},
      {"primary of 513 bytes", {"n", std::string(513, 'w'), {}, false}, false},
      {"100 fallbacks", {"n", "w1", numbered(100), false}, true},
      {"101 fallbacks, the first bad", {"n", "w1", [&] { auto v = numbered(101); v[0] = "bad id"; return v; }(), false},
       false},
      {"fallback repeats the primary", {"n", "w1", {"w1"}, false}, false},
      {"fallback twice", {"n", "w1", {"w2", "w2"}, false}, false},
  };
  for (const Row& row : rows) {
    const auto result = row.definition.validate();
    EXPECT_EQ(result.has_value(), row.valid) << row.name;
  }
  EXPECT_EQ((DispatchRuleRef{"r", "0"}.validate().error()), ApplicationError::InvalidInput);
  EXPECT_TRUE((DispatchRuleRef{"r", "0007"}.validate()));
}

TEST(TaskExecutionPolicyInputValidate, ToolsFirstThenTheRest) {
  struct Row {
    const char* name;
    TaskExecutionPolicyInput input;
    std::optional<ApplicationError> error;
  };
  const std::vector<Row> rows = {
      {"nothing set", {std::nullopt, 0, std::nullopt, std::nullopt}, std::nullopt},
      {"retry limit 10000", {std::nullopt, 10000, std::nullopt, std::nullopt}, std::nullopt},
      {"retry limit 10001", {std::nullopt, 10001, std::nullopt, std::nullopt}, ApplicationError::InvalidInput},
      {"turns 0", {std::nullopt, 0, 0u, std::nullopt}, ApplicationError::InvalidInput},
      {"turns 1 and 10000", {std::nullopt, 0, 10000u, std::nullopt}, std::nullopt},
      {"turns 10001", {std::nullopt, 0, 10001u, std::nullopt}, ApplicationError::InvalidInput},
      {"selected tools", {std::nullopt, 0, std::nullopt, app::ToolSelection{ts::Selected{}}}, ApplicationError::InvalidInput},
      {"inherit tools", {std::nullopt, 0, std::nullopt, app::ToolSelection{ts::Inherit{}}}, std::nullopt},
      {"bad rule reference", {DispatchRuleRef{"r", "x"}, 0, std::nullopt, std::nullopt}, ApplicationError::InvalidInput},
      {"empty pinned list", {std::nullopt, 0, std::nullopt, app::ToolSelection{ts::InheritPlusPinned{}}},
       ApplicationError::InvalidInput},
  };
  for (const Row& row : rows) {
    const auto result = row.input.validate();
    EXPECT_EQ(result.has_value(), !row.error) << row.name;
    if (row.error && !result) {
      EXPECT_EQ(result.error(), *row.error) << row.name;
    }
  }
}

}  // namespace
