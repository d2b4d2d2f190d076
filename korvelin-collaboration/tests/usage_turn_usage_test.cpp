// Turn usage records: their stored forms, the records made from agents'
// usage reports, the metering merge and the exact native costs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "korvelin-collaboration/store/budget.hpp"
#include "korvelin-collaboration/usage/turn_usage.hpp"
#include "korvelin-collaboration/store/usage.hpp"
#include "korvelin-support/json/testing.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;
using vocab::TokenCoverage;
using vocab::UsdAmount;
using Kind = vocab::CollaborationErrorKind;

UsdAmount usd(std::string_view text) { return *UsdAmount::parse(text); }
json::Value value_of(std::string_view text) { return *json::parse_value(text); }

constexpr std::string_view bare_usage =
    R"({"source":"upstream","scope":null,"input_includes_cache":null,"input_tokens":null,"output_tokens":null,)"
    R"("cost_usd":null,"session_cost_usd":null})";
constexpr std::string_view bare_metering =
    R"({"token_coverage":null,"token_incomplete":false,"cache_read_tokens":null,"cache_write_tokens":null,)"
    R"("cost_usd":null,"session_cost_usd":null,"cost_incomplete":false,"token_counter_regressed":false,)"
    R"("cumulative_regressed":false,"cost_counter_regressed":false})";

pricing::FrozenUsagePrice price() {
  pricing::FrozenUsagePrice frozen;
  frozen.pricing_version = 3;
  frozen.key = pricing::UsagePriceKey{"inst", vocab::AgentRuntime::codex(), "gpt", std::nullopt};
  frozen.prices = pricing::UsageTokenPrices{usd("1.25"), usd("10"), usd("0.125"), usd("0")};
  return frozen;
}
constexpr std::string_view price_text =
    R"({"source":"user","pricing_version":3,"key":{"instance_id":"inst","runtime":"codex","model_id":"gpt",)"
    R"("channel_id":null},"prices":{"input_usd_per_million":"1.25","output_usd_per_million":"10",)"
    R"("cache_read_usd_per_million":"0.125","cache_write_usd_per_million":"0"}})";

TEST(TurnUsageForm, WritesTheFirstSevenAlwaysAndTheLastFourWhenPresent) {
  expect_round_trip(usage::TurnUsage{}, bare_usage);
  expect_round_trip(usage::UsageMetering{}, bare_metering);

  usage::UsageMetering metering;
  metering.token_coverage = TokenCoverage::MainLoop;
  metering.cache_read_tokens = 40;
  metering.cost_usd = usd("0.0125");
  metering.cost_incomplete = true;
  metering.token_lower_bound = usage::TokenBound{vocab::DecimalCounter(support::u128_max), TokenCoverage::NativeTurn};
  metering.cost_lower_bound = usd("0.01");
  metering.cumulative_covered_order = 0;
  usage::TurnUsage usage;
  usage.scope = usage::UsageScope::turn_total;
  usage.input_includes_cache = false;
  usage.input_tokens = 100;
  usage.output_tokens = 18446744073709551615u;
  usage.cost_usd = 2.0;
  usage.session_cost_usd = 1e-7;
  usage.metering = metering;
  usage.cost_source = usage::CostSource::estimated;
  usage.estimated_cost_usd = usd("0.25");
  usage.price_ref = price();
  expect_round_trip(
      usage,
      std::string(R"({"source":"upstream","scope":"turn_total","input_includes_cache":false,"input_tokens":100,)"
                  R"("output_tokens":18446744073709551615,"cost_usd":2.0,"session_cost_usd":1e-7,"metering":)"
                  R"({"token_coverage":"main_loop","token_incomplete":false,"cache_read_tokens":40,)"
                  R"("cache_write_tokens":null,"cost_usd":"0.0125","session_cost_usd":null,"cost_incomplete":true,)"
                  R"("token_counter_regressed":false,"cumulative_regressed":false,"cost_counter_regressed":false,)"
                  R"("token_lower_bound":{"tokens":"340282366920938463463374607431768211455","coverage":)"
                  R"("native_turn"},"cost_lower_bound":"0.01","cumulative_covered_order":0},)"
                  R"("cost_source":"estimated","estimated_cost_usd":"0.25","price_ref":)") +
          std::string(price_text) + "}");
}

TEST(TurnUsageForm, ReadsLenientForms) {
  usage::TurnUsage two;
  two.cost_usd = 2.0;
  expect_reads<usage::TurnUsage>({
      {R"({"source":"upstream"})", usage::TurnUsage{}},
      {R"({"model":"x","source":"upstream","metering":null,"price_ref":null})", usage::TurnUsage{}},
      {R"({"source":"upstream","cost_usd":2})", two},
      {R"(["upstream",null,null,null,null,null])", usage::TurnUsage{}},
  });
  usage::UsageMetering metering;
  metering.cache_read_tokens = std::nullopt;
  expect_reads<usage::UsageMetering>({
      {"{}", usage::UsageMetering{}},
      {R"({"cache_read_tokens":null,"other":[1]})", metering},
  });
  expect_reads<pricing::FrozenUsagePrice>({{std::string(price_text).insert(1, R"("note":"kept out",)"), price()}});
}

TEST(TurnUsageForm, Refusals) {
  expect_refusals<usage::TurnUsage>({
      {"{}", "missing field `source`"},
      {R"({"source":"Upstream"})", "unknown variant `Upstream`, expected `upstream`"},
      {R"({"source":"upstream","cost_usd":"1"})", "invalid type: string \"1\", expected f64"},
      {R"({"source":"upstream","estimated_cost_usd":0.5})",
       "invalid type: floating point `0.5`, expected a string"},
      {R"({"source":"upstream","cost_source":"Estimated"})",
       "unknown variant `Estimated`, expected one of `native`, `estimated`, `unknown`"},
      {R"({"source":"upstream","input_tokens":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(["upstream"])", "invalid length 3, expected struct TurnUsage with 11 elements"},
  });
  expect_refusals<usage::UsageMetering>({
      {R"({"token_incomplete":null})", "invalid type: null, expected a boolean"},
      {R"({"cost_usd":"1.0000000001"})", "expected USD decimal with at most 9 fractional digits"},
  });
  expect_refusals<usage::TokenBound>({
      {R"({"tokens":"340282366920938463463374607431768211456","coverage":"unknown"})",
       "number too large to fit in target type"},
      {R"({"tokens":5,"coverage":"unknown"})", "invalid type: integer `5`, expected a string"},
      {R"({"tokens":"+5","coverage":"unknown"})", "expected decimal counter"},
      {R"({"tokens":"","coverage":"unknown"})", "expected decimal counter"},
  });
  EXPECT_FALSE(json::from_text<usage::TokenBound>(R"({"tokens":"5","coverage":null})").has_value());
  expect_refusals<pricing::FrozenUsagePrice>({
      {std::string(price_text).replace(11, 4, "User"), "unknown variant `User`, expected `user`"},
      {std::string(price_text).erase(16, 20), "missing field `pricing_version`"},
  });
}

TEST(UsageReport, BuildsRecordsFromReports) {
  struct Case {
    const char* name;
    std::string_view report;
    std::optional<std::string_view> record;  // its stored text
  };
  const auto with = [](std::string_view members) {
    return std::string(R"({"source":"upstream",)") + std::string(members) + "}";
  };
  const std::string tokens_only = with(
      R"("scope":null,"input_includes_cache":null,"input_tokens":10,"output_tokens":5,"cost_usd":null,)"
      R"("session_cost_usd":null)");
  const std::string seven_only = with(
      R"("scope":null,"input_includes_cache":null,"input_tokens":7,"output_tokens":null,"cost_usd":null,)"
      R"("session_cost_usd":null)");
  const std::string unknown_only = std::string(bare_usage).insert(bare_usage.size() - 1, R"(,"cost_source":"unknown")");
  const std::string estimated = std::string(bare_usage).insert(
      bare_usage.size() - 1, R"(,"cost_source":"estimated","estimated_cost_usd":"0.25")");
  const Case cases[]{
      {"nested token counts", R"({"tokens":{"input":10,"output":5}})", tokens_only},
      {"fractional count dropped", R"({"input_tokens":12.0,"input":7,"cost_source":"unknown"})", unknown_only},
      {"negative count dropped", R"({"input_tokens":-1,"cost_source":"unknown"})", unknown_only},
      {"fallback key when the first is absent", R"({"input":7})", seven_only},
      {"no fallback when the first is null", R"({"input_tokens":null,"input":7})", std::nullopt},
      {"tokens of the wrong kind hide the top level", R"({"tokens":3,"input_tokens":4})", std::nullopt},
      {"a cost source alone", R"({"cost_source":"unknown"})", unknown_only},
      {"unreadable cost source", R"({"cost_source":"Native","cost_usd":1.5})", unknown_only},
      {"estimated cost", R"({"cost_source":"estimated","cost_usd":0.25})", estimated},
      {"empty object", "{}", std::nullopt},
      {"array", "[1]", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto usage = store::turn_usage_from_report(value_of(c.report));
    ASSERT_EQ(usage.has_value(), c.record.has_value()) << c.name;
    if (usage) {
      EXPECT_EQ(json::to_text(*usage), *c.record) << c.name;
    }
  }

  const auto native = store::turn_usage_from_report(
      value_of(R"({"scope":"turn_total","input_includes_cache":true,"cost_usd":-0.0,"session_cost_usd":1,)"
               R"("cost_incomplete":true,"cost_lower_bound_usd":0.5})"));
  ASSERT_TRUE(native.has_value());
  EXPECT_EQ(native->scope, usage::UsageScope::turn_total);
  EXPECT_EQ(native->input_includes_cache, true);
  EXPECT_EQ(json::to_text(native->cost_usd), "0.0");  // minus zero is zero
  EXPECT_EQ(native->session_cost_usd, 1.0);
  ASSERT_TRUE(native->metering.has_value());
  EXPECT_EQ(native->metering->session_cost_usd, usd("1"));
  EXPECT_EQ(native->metering->cost_lower_bound, usd("0.5"));
  EXPECT_EQ(native->cost_source, std::nullopt);
}

TEST(UsageMeteringReport, ReadsWhatTheReportSays) {
  usage::UsageMetering cost_and_cache;
  cost_and_cache.cost_usd = usd("0.0125");
  cost_and_cache.cache_read_tokens = 10;
  EXPECT_EQ(usage::UsageMetering::from_native_report(value_of(R"({"cost_usd":0.0125,"tokens":{"cacheRead":10}})")),
            cost_and_cache);

  usage::UsageMetering coverage_only;
  coverage_only.token_coverage = TokenCoverage::Unknown;
  EXPECT_EQ(usage::UsageMetering::from_native_report(
                value_of(R"({"cache_read_input_tokens":"10","cacheRead":10,"token_coverage":"unknown"})")),
            coverage_only);
  // The lower bound counts only for an incomplete cost.
  EXPECT_EQ(usage::UsageMetering::from_native_report(value_of(R"({"cost_lower_bound_usd":0.5,"token_incomplete":1})")),
            std::nullopt);
  EXPECT_EQ(usage::UsageMetering::from_native_report(value_of("{}")), std::nullopt);
  EXPECT_EQ(usage::UsageMetering::from_native_report(value_of("7")), std::nullopt);
}

TEST(UsageMeteringMerge, CarriesFlagsBoundsAndSessionReadings) {
  usage::UsageMetering previous;
  previous.session_cost_usd = usd("1.5");
  previous.token_counter_regressed = true;
  previous.cost_lower_bound = usd("0.4");
  previous.token_lower_bound = usage::TokenBound{vocab::DecimalCounter(90), TokenCoverage::MainLoop};
  usage::UsageMetering current;
  current.session_cost_usd = usd("1.2");
  current.cost_lower_bound = usd("0.3");
  current.merge(previous, 7);
  EXPECT_EQ(current.session_cost_usd, usd("1.5"));
  EXPECT_TRUE(current.cumulative_regressed);
  EXPECT_EQ(current.cumulative_covered_order, 6u);
  EXPECT_TRUE(current.token_counter_regressed);
  EXPECT_EQ(current.cost_lower_bound, usd("0.4"));
  EXPECT_EQ(current.token_lower_bound, previous.token_lower_bound);

  // A regressed previous reading without a session cost leaves none.
  usage::UsageMetering regressed;
  regressed.cumulative_regressed = true;
  usage::UsageMetering later;
  later.session_cost_usd = usd("2");
  later.cumulative_covered_order = 3;
  later.merge(regressed, 0);
  EXPECT_EQ(later.session_cost_usd, std::nullopt);
  EXPECT_EQ(later.cumulative_covered_order, std::nullopt);
  EXPECT_TRUE(later.cumulative_regressed);

  // Without a reading of its own the current one takes the previous reading
  // and covered order; order 0 never gives a negative covered order.
  usage::UsageMetering carried;
  carried.merge(previous, 0);
  EXPECT_EQ(carried.session_cost_usd, usd("1.5"));
  EXPECT_EQ(carried.cumulative_covered_order, std::nullopt);
  EXPECT_FALSE(carried.cumulative_regressed);
  previous.cumulative_regressed = true;
  carried = usage::UsageMetering{};
  carried.merge(previous, 0);
  EXPECT_EQ(carried.cumulative_covered_order, 0u);
}

TEST(StoredTurnUsage, OldRunningTotalsMoveAndCostSourceIsCompleted) {
  auto moved = store::turn_usage_from_json(R"({"source":"upstream","scope":"turn_total","cost_usd":1.5})");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->session_cost_usd, 1.5);
  EXPECT_EQ(moved->cost_usd, std::nullopt);
  EXPECT_EQ(moved->cost_source, usage::CostSource::native);

  auto kept = store::turn_usage_from_json(
      R"({"source":"upstream","scope":"turn_total","cost_usd":1.5,"session_cost_usd":null})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->cost_usd, 1.5);
  EXPECT_EQ(kept->session_cost_usd, std::nullopt);
  EXPECT_EQ(kept->cost_source, usage::CostSource::native);

  auto none = store::turn_usage_from_json(R"({"source":"upstream","input_tokens":3})");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->cost_source, usage::CostSource::unknown);

  EXPECT_EQ(store::turn_usage_from_json(R"({"scope":"turn_total"})").error(), Kind::CorruptStore);
  EXPECT_EQ(store::turn_usage_from_json(R"({"source":"native"})").error(), Kind::CorruptStore);
}

TEST(UsdAsNumber, NearestDoubleOfTheDecimalText) {
  EXPECT_EQ(store::usd_as_number(usd("0.3")), 0.3);
  EXPECT_EQ(store::usd_as_number(usd("1.2")), 1.2);
  EXPECT_EQ(store::usd_as_number(UsdAmount::from_units(1)), 1e-9);
}

TEST(TurnNativeCosts, WhichFiguresStandForTheTurnAndTheSession) {
  struct Case {
    const char* name;
    std::string_view usage;
    store::TurnNativeCosts costs;
    bool complete;
  };
  const Case cases[]{
      {"whole-turn reported cost", R"({"source":"upstream","scope":"turn_total","cost_usd":0.1})", {usd("0.1"), {}},
       true},
      {"last request only", R"({"source":"upstream","scope":"last_request","cost_usd":0.1})", {}, false},
      {"running total is not the turn's cost",
       R"({"source":"upstream","scope":"turn_total","cost_usd":0.1,"session_cost_usd":1.5})", {{}, usd("1.5")},
       false},
      {"exact metering cost", R"({"source":"upstream","scope":"turn_total","metering":{"cost_usd":"0.2"}})",
       {usd("0.2"), {}}, true},
      {"lower bound stands for the cost, incomplete",
       R"({"source":"upstream","scope":"last_message","metering":{"cost_incomplete":true,"cost_lower_bound":"0.05"}})",
       {usd("0.05"), {}}, false},
      {"regressed reading hides the reported total",
       R"({"source":"upstream","scope":"turn_total","session_cost_usd":2,"metering":{"cumulative_regressed":true}})",
       {}, false},
      {"estimated cost is not native",
       R"({"source":"upstream","scope":"turn_total","cost_usd":0.1,"cost_source":"estimated"})", {}, false},
  };
  for (const Case& c : cases) {
    const usage::TurnUsage usage = *json::from_text<usage::TurnUsage>(c.usage);
    const auto costs = store::turn_native_costs(usage);
    EXPECT_EQ(costs, c.costs) << c.name;
    EXPECT_EQ(store::native_complete(usage, costs), c.complete) << c.name;
  }
}

}  // namespace
}  // namespace korvelin::collab
