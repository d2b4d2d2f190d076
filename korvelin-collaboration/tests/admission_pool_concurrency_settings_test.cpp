#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/admission_pool/concurrency_limits.hpp"
#include "korvelin-collaboration/admission_pool/concurrency_settings.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab::admission_pool {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

TEST(ConcurrencyLimitsForm, WritesEveryMember) {
  expect_round_trip(ConcurrencyLimits{},
                    R"({"max_live_processes":null,"instance_limits":[],"runtime_limits":{}})");
  expect_round_trip(ConcurrencyLimits{4294967295u, {{"p", "i", 2}}, {{"claude", 1}, {"codex", 3}}},
                    R"({"max_live_processes":4294967295,"instance_limits":)"
                    R"([{"project_id":"p","instance_id":"i","max_concurrent":2}],)"
                    R"("runtime_limits":{"claude":1,"codex":3}})");
}

TEST(ConcurrencyLimitsForm, ReadsDefaultsAndArrays) {
  expect_reads<ConcurrencyLimits>({
      {"{}", ConcurrencyLimits{}},
      {"[]", ConcurrencyLimits{}},
      {R"({"max_live_processes":null})", ConcurrencyLimits{}},
      {R"([2,[["p","i",1]]])", ConcurrencyLimits{2u, {{"p", "i", 1}}, {}}},
      {R"({"runtime_limits":{"codex":3,"claude":1}})", ConcurrencyLimits{std::nullopt, {}, {{"claude", 1}, {"codex", 3}}}},
  });
}

TEST(ConcurrencyLimitsForm, Refusals) {
  expect_refusals<ConcurrencyLimits>({
      {R"({"limits":{}})",
       "unknown field `limits`, expected one of `max_live_processes`, `instance_limits`, `runtime_limits`"},
      {R"({"max_live_processes":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"max_live_processes":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"max_live_processes":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"instance_limits":[{"project_id":"p","instance_id":"i"}]})", "missing field `max_concurrent`"},
      {R"({"instance_limits":[["p","i"]]})", "invalid length 2, expected struct InstanceConcurrencyLimit with 3 elements"},
      {R"({"instance_limits":[{"project_id":"p","instance_id":"i","max_concurrent":1,"x":0}]})",
       "unknown field `x`, expected one of `project_id`, `instance_id`, `max_concurrent`"},
      {R"({"runtime_limits":{"codex":-2}})", "invalid value: integer `-2`, expected u32"},
      {"7", "invalid type: integer `7`, expected struct ConcurrencyLimits"},
  });
}

TEST(ConcurrencyLimitsValidity, RulesOfTheAdmissionPool) {
  const std::string id512(512, 'x');
  const std::string id513(513, 'x');
  struct Row {
    const char* what;
    ConcurrencyLimits limits;
    bool valid;
  };
  const Row rows[] = {
      {"empty", {}, true},
      {"global 0", {0u, {}, {}}, false},
      {"global max", {4294967295u, {}, {}}, true},
      {"instance cap 0", {std::nullopt, {{"p", "i", 0}}, {}}, false},
      {"empty project", {std::nullopt, {{"", "i", 1}}, {}}, false},
      {"blank instance", {std::nullopt, {{"p", "   ", 1}}, {}}, false},
      {"space inside an id", {std::nullopt, {{"p", "a b", 1}}, {}}, false},
      {"no-break space", {std::nullopt, {{"p", "a\u00A0b", 1}}, {}}, false},
      {"control character", {std::nullopt, {{"p\x01", "i", 1}}, {}}, false},
      {"id of 512 bytes", {std::nullopt, {{id512, id512, 1}}, {}}, true},
      {"id of 513 bytes", {std::nullopt, {{"p", id513, 1}}, {}}, false},
      {"same pair twice", {std::nullopt, {{"p", "i", 1}, {"p", "i", 5}}, {}}, false},
      {"same instance, other project", {std::nullopt, {{"p", "i", 1}, {"q", "i", 1}}, {}}, true},
      {"runtime cap 0", {std::nullopt, {}, {{"codex", 0}}}, false},
      {"blank runtime", {std::nullopt, {}, {{" ", 1}}}, false},
      {"runtime that is no agent runtime id", {std::nullopt, {}, {{"My.Runtime", 1}}}, true},
      {"runtime of 513 bytes", {std::nullopt, {}, {{id513, 1}}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto result = row.limits.validate();
    EXPECT_EQ(result.has_value(), row.valid);
    if (!result) {
      EXPECT_EQ(result.error(), vocab::CollaborationErrorKind::InvalidInput);
    }
  }
}

TEST(ConcurrencySettingsFile, UpdateAndSavedForms) {
  const Update update{"cmd-1", "0", ConcurrencyLimits{3u, {}, {}}};
  expect_round_trip(update, R"({"command_id":"cmd-1","expected_version":"0","limits":)"
                            R"({"max_live_processes":3,"instance_limits":[],"runtime_limits":{}}})");
  expect_round_trip(Saved{18446744073709551615u, {}, {{"b", update}, {"a", Update{"a", "7", {}}}}},
                    R"({"version":18446744073709551615,"limits":)"
                    R"({"max_live_processes":null,"instance_limits":[],"runtime_limits":{}},"commands":{)"
                    R"("a":{"command_id":"a","expected_version":"7","limits":)"
                    R"({"max_live_processes":null,"instance_limits":[],"runtime_limits":{}}},)"
                    R"("b":{"command_id":"cmd-1","expected_version":"0","limits":)"
                    R"({"max_live_processes":3,"instance_limits":[],"runtime_limits":{}}}}})");
  expect_reads<Saved>({
      {R"({"version":0,"limits":{}})", Saved{}},  // no journal
      {R"([5,{}])", Saved{5, {}, {}}},
  });
  expect_reads<Update>({{R"(["c","1",{}])", Update{"c", "1", {}}}});
}

TEST(ConcurrencySettingsFile, Refusals) {
  expect_refusals<Saved>({
      {R"({"version":0,"limits":{},"commands":{},"extra":1})",
       "unknown field `extra`, expected one of `version`, `limits`, `commands`"},
      {R"({"limits":{}})", "missing field `version`"},
      {R"({"version":"1","limits":{}})", "invalid type: string \"1\", expected u64"},
      {R"({"version":-1,"limits":{}})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":1.5,"limits":{}})", "invalid type: floating point `1.5`, expected u64"},
      {R"([0])", "invalid length 1, expected struct Saved with 3 elements"},
  });
  expect_refusals<Saved>({{R"({"version":0,"version":0,"limits":{}})", "duplicate field `version`"},
                          {R"([0,{},{},1])", "trailing characters"}},
                         text_only);
  expect_refusals<Update>({
      {R"({"command_id":"c","expected_version":3,"limits":{}})", "invalid type: integer `3`, expected a string"},
      {R"({"command_id":"c","expected_version":"3","configuration":{}})",
       "unknown field `configuration`, expected one of `command_id`, `expected_version`, `limits`"},
      {R"(["c","1"])", "invalid length 2, expected struct Update with 3 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab::admission_pool
