// The usage-pricing state of a conversation: price keys and token prices,
// the reservation policy and the versioned view.
#include "korvelin-collaboration/pricing/usage_pricing.hpp"

#include <gtest/gtest.h>

#include <string>

#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;

vocab::UsdAmount usd(std::string_view text) { return vocab::UsdAmount::parse(text).value(); }

pricing::UserUsagePrice price(std::optional<std::string> channel) {
  return pricing::UserUsagePrice{pricing::UsagePriceKey{"w", vocab::AgentRuntime::codex(), "gpt-5", std::move(channel)},
                        pricing::UsageTokenPrices{usd("1.5"), usd("0"), usd("0.000000001"), usd("12.5")}};
}

TEST(UsagePriceForms, KeysAndPrices) {
  expect_round_trip(price(std::nullopt),
                    R"({"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null},)"
                    R"("prices":{"input_usd_per_million":"1.5","output_usd_per_million":"0",)"
                    R"("cache_read_usd_per_million":"0.000000001","cache_write_usd_per_million":"12.5"}})");
  EXPECT_NE(price(std::nullopt).key, price("ch").key);  // no channel matches only no channel
  const std::string prices = R"("prices":{"input_usd_per_million":"1.50","output_usd_per_million":"0",)"
                             R"("cache_read_usd_per_million":"0.000000001","cache_write_usd_per_million":"12.5"})";
  const std::string key_without_channel = R"({"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5"},)";
  expect_reads<pricing::UserUsagePrice>({{key_without_channel + prices + "}", price(std::nullopt)}});
  const std::string extra_key =
      R"({"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,"note":1},)" + prices + "}";
  const std::string capital_runtime = R"({"key":{"instance_id":"w","runtime":"Codex","model_id":"gpt-5"},)" + prices + "}";
  expect_refusals<pricing::UserUsagePrice>({
      {extra_key, "unknown field `note`, expected one of `instance_id`, `runtime`, `model_id`, `channel_id`"},
      {capital_runtime, "invalid agent runtime"},
  });
  expect_refusals<pricing::UsageTokenPrices>({
      {R"({"input_usd_per_million":"1","output_usd_per_million":"1","cache_read_usd_per_million":"1"})",
       "missing field `cache_write_usd_per_million`"},
      {R"({"input_usd_per_million":1.5,"output_usd_per_million":"1","cache_read_usd_per_million":"1",)"
       R"("cache_write_usd_per_million":"1"})",
       "invalid type: floating point `1.5`, expected a string"},
      {R"({"input_usd_per_million":"-1","output_usd_per_million":"1","cache_read_usd_per_million":"1",)"
       R"("cache_write_usd_per_million":"1"})",
       "expected USD decimal with at most 9 fractional digits"},
      {R"({"input_usd_per_million":".5","output_usd_per_million":"1","cache_read_usd_per_million":"1",)"
       R"("cache_write_usd_per_million":"1"})",
       "expected USD decimal with at most 9 fractional digits"},
  });
}

TEST(UsagePricingViewForm, EmptyConfigurationAndRefusals) {
  expect_round_trip(pricing::UsagePricingView{}, R"({"version":0,"configuration":{"prices":[],"reservations":)"
                                        R"({"default_usd":"0","instances":[],"rules":[]}}})");
  expect_reads<pricing::UsagePricing>(
      {{"{}", pricing::UsagePricing{}}, {R"({"reservations":{}})", pricing::UsagePricing{}}});
  pricing::UsagePricing repeated;
  repeated.reservations.instances = {pricing::InstanceCostReservation{"w", usd("1")},
                                     pricing::InstanceCostReservation{"w", usd("2")}};
  expect_reads<pricing::UsagePricing>({{R"({"reservations":{"instances":[{"instance_id":"w","amount_usd":"1"},)"
                               R"({"instance_id":"w","amount_usd":"2"}]}})",
                               repeated}});
  expect_refusals<pricing::UsagePricing>({
      {R"({"prices":[],"reservations":{},"extra":1})",
       "unknown field `extra`, expected `prices` or `reservations`"},
      {R"({"reservations":{"default_usd":null}})", "invalid type: null, expected a string"},
      {R"({"reservations":{"default_usd":1}})", "invalid type: integer `1`, expected a string"},
      {R"({"reservations":{"instances":[{"instance_id":"w"}]}})", "missing field `amount_usd`"},
  });
  expect_refusals<pricing::UsagePricingView>({
      {R"({"configuration":{}})", "missing field `version`"},
      {R"({"version":1})", "missing field `configuration`"},
      {R"({"version":-1,"configuration":{}})", "invalid value: integer `-1`, expected u64"},
  });
}

}  // namespace
}  // namespace korvelin::collab
