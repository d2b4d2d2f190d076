// The JSON forms of amounts, counters, coverage words and runtimes, as any
// record that holds them reads and writes them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>

#include "korvelin-support/json/record.hpp"
#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-vocab/agent_runtime.hpp"
#include "korvelin-vocab/usd.hpp"

namespace usage_fixture {

using korvelin::vocab::AgentRuntime;
using korvelin::vocab::DecimalCounter;
using korvelin::vocab::TokenCoverage;
using korvelin::vocab::UsdAmount;
namespace json = korvelin::json;

struct Usage {
  UsdAmount cost;
  std::optional<UsdAmount> limit;
  DecimalCounter tokens;
  TokenCoverage coverage = TokenCoverage::Unknown;
  AgentRuntime runtime;
  bool operator==(const Usage&) const = default;
};

constexpr json::Field usage_fields[] = {
    json::table::field<&Usage::cost>("cost"),
    json::table::field<&Usage::limit>("limit"),
    json::table::field<&Usage::tokens>("tokens"),
    json::table::field<&Usage::coverage>("coverage"),
    json::table::field<&Usage::runtime>("runtime"),
};
constexpr json::Record usage_table{"Usage", usage_fields, json::Unknown::refuse};
const json::Record& describe(json::of<Usage>) { return usage_table; }

}  // namespace usage_fixture

namespace {

using namespace usage_fixture;
namespace testing = korvelin::json::testing;
using korvelin::support::u128_max;

Usage usage(std::uint64_t cost_units, std::optional<std::uint64_t> limit_units, korvelin::support::u128 tokens,
            TokenCoverage coverage, AgentRuntime runtime) {
  Usage u;
  u.cost = UsdAmount::from_units(cost_units);
  if (limit_units) u.limit = UsdAmount::from_units(*limit_units);
  u.tokens = DecimalCounter(tokens);
  u.coverage = coverage;
  u.runtime = std::move(runtime);
  return u;
}

TEST(JsonForms, RecordMembersRoundTripAsStrings) {
  testing::expect_round_trip(usage(1'500'000'000, std::nullopt, 42, TokenCoverage::MainLoop, AgentRuntime::claude()),
                             R"({"cost":"1.5","limit":null,"tokens":"42","coverage":"main_loop","runtime":"claude"})");
  testing::expect_round_trip(
      usage(0, 1, u128_max, TokenCoverage::NativeTurn, *AgentRuntime::parse("gemini")),
      R"({"cost":"0","limit":"0.000000001","tokens":"340282366920938463463374607431768211455",)"
      R"("coverage":"native_turn","runtime":"gemini"})");
}

TEST(JsonForms, LenientDigitsReadAsTheirCanonicalValue) {
  testing::expect_reads<Usage>({
      {R"({"cost":"007.50","limit":"1","tokens":"00042","coverage":"unknown","runtime":"codex"})",
       usage(7'500'000'000, 1'000'000'000, 42, TokenCoverage::Unknown, AgentRuntime::codex())},
  });
}

TEST(JsonForms, RefusalsNameTheFaultWithTheFixedTexts) {
  constexpr auto rest = R"(,"limit":null,"tokens":"1","coverage":"unknown","runtime":"codex"})";
  const std::string number_cost = std::string(R"({"cost":1.5)") + rest;
  const std::string ten_digits = std::string(R"({"cost":"0.1234567890")") + rest;
  const std::string signed_cost = std::string(R"({"cost":"-1")") + rest;
  const std::string long_cost = std::string(R"({"cost":"0000000000000000000000000000000000000000.5")") + rest;
  testing::expect_refusals<Usage>({
      {number_cost, "invalid type: floating point `1.5`, expected a string"},
      {ten_digits, "expected USD decimal with at most 9 fractional digits"},
      {signed_cost, "expected USD decimal with at most 9 fractional digits"},
      {long_cost, "expected USD decimal with at most 9 fractional digits"},
      {R"({"cost":"1","limit":"1.","tokens":"1","coverage":"unknown","runtime":"codex"})",
       "expected USD decimal with at most 9 fractional digits"},
      {R"({"cost":"1","limit":null,"tokens":"","coverage":"unknown","runtime":"codex"})", "expected decimal counter"},
      {R"({"cost":"1","limit":null,"tokens":"4 2","coverage":"unknown","runtime":"codex"})",
       "expected decimal counter"},
      {R"({"cost":"1","limit":null,"tokens":42,"coverage":"unknown","runtime":"codex"})",
       "invalid type: integer `42`, expected a string"},
      {R"({"cost":"1","limit":null,"tokens":"340282366920938463463374607431768211456","coverage":"unknown","runtime":"codex"})",
       "number too large to fit in target type"},
      {R"({"cost":"1","limit":null,"tokens":"1","coverage":"Main_loop","runtime":"codex"})",
       "unknown variant `Main_loop`, expected one of `native_turn`, `main_loop`, `assistant_messages`, "
       "`last_request`, `last_message`, `unknown`"},
      {R"({"cost":"1","limit":null,"tokens":"1","coverage":"unknown","runtime":"Codex"})", "invalid agent runtime"},
      {R"({"cost":"1","limit":null,"tokens":"1","coverage":"unknown","runtime":5})",
       "invalid type: integer `5`, expected a string"},
      {R"({"cost":"1","limit":null,"tokens":"1","coverage":"unknown","runtime":null})",
       "invalid type: null, expected a string"},
  });
}

TEST(JsonForms, StandaloneReadersAndWriter) {
  EXPECT_EQ(UsdAmount::from_json_text(R"("12.5")").value(), UsdAmount::from_units(12'500'000'000));
  EXPECT_EQ(UsdAmount::from_json_value(nlohmann::json(5)).error().message,
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(UsdAmount::from_json_value(nlohmann::json("1.2.3")).error().message,
            "expected USD decimal with at most 9 fractional digits");
  EXPECT_EQ(UsdAmount::from_units(10).to_json(), R"("0.00000001")");
  EXPECT_EQ(AgentRuntime::from_json_value(nlohmann::json("a.b_c-d"))->fmt(), "a.b_c-d");
  EXPECT_EQ(AgentRuntime::from_json_value(nlohmann::json(nullptr)).error().message,
            "invalid type: null, expected a string");
  EXPECT_EQ(AgentRuntime::from_json_value(nlohmann::json("CLAUDE")).error().message, "invalid agent runtime");
}

}  // namespace
