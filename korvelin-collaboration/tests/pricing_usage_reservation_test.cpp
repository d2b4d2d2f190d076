// The stored rows of frozen run prices and cost reservations.
#include <gtest/gtest.h>

#include <string>

#include "korvelin-collaboration/pricing/usage_reservation.hpp"
#include "korvelin-support/json/testing.hpp"

namespace korvelin::collab {
namespace {

using json::testing::expect_reads;
using json::testing::expect_refusals;
using json::testing::expect_round_trip;
using json::testing::text_only;

vocab::UsdAmount usd(std::string_view text) { return vocab::UsdAmount::parse(text).value(); }

pricing::FrozenUsagePrice frozen_price() {
  return pricing::FrozenUsagePrice{pricing::UsagePriceSource::user, 4,
                          pricing::UsagePriceKey{"w", vocab::AgentRuntime::codex(), "gpt-5", std::nullopt},
                          pricing::UsageTokenPrices{usd("1.5"), usd("2"), usd("0"), usd("0.000000001")}};
}
const std::string frozen_price_text =
    R"({"source":"user","pricing_version":4,"key":{"instance_id":"w","runtime":"codex","model_id":"gpt-5",)"
    R"("channel_id":null},"prices":{"input_usd_per_million":"1.5","output_usd_per_million":"2",)"
    R"("cache_read_usd_per_million":"0","cache_write_usd_per_million":"0.000000001"}})";

// ------------------------------------------------------------ usage pricing rows

TEST(FrozenRunUsagePriceRow, WritesEveryMemberWithNullsAndSkipsUnknown) {
  pricing::FrozenRunUsagePrice unpriced{"task-1",     "run-1",      "w", std::nullopt,
                                        std::nullopt, std::nullopt, 7,   std::nullopt};
  expect_round_trip(unpriced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":null,)"
                              R"("model_id":null,"channel_id":null,"pricing_version":7,"price_ref":null})");
  pricing::FrozenRunUsagePrice priced{"task-1", "run-1", "w", vocab::AgentRuntime::claude(),
                                      "opus",   "ch",    4,   frozen_price()};
  expect_round_trip(priced, R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","runtime":"claude",)"
                            R"("model_id":"opus","channel_id":"ch","pricing_version":4,"price_ref":)" +
                                frozen_price_text + "}");
  expect_reads<pricing::FrozenRunUsagePrice>({
      {R"({"pricing_version":7,"instance_id":"w","run_id":"run-1","task_id":"task-1","note":[1,{}]})", unpriced},
      {R"({"task_id":"task-1","run_id":"run-1","instance_id":"w","pricing_version":18446744073709551615})",
       pricing::FrozenRunUsagePrice{"task-1", "run-1", "w", std::nullopt, std::nullopt, std::nullopt,
                                    18446744073709551615u, std::nullopt}},
  });
  expect_refusals<pricing::FrozenRunUsagePrice>({
      {R"({"task_id":"t","run_id":"r","instance_id":"w","runtime":"Codex","pricing_version":1})",
       "invalid agent runtime"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w","pricing_version":1.5})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"task_id":"t","run_id":"r","instance_id":"w"})", "missing field `pricing_version`"},
      {R"(["t","r","w",null,null,null,1])", "invalid length 7, expected struct FrozenRunUsagePrice with 8 elements"},
  });
}

pricing::CostReservation reservation() {
  pricing::CostReservation r;
  r.turn_id = "turn-1";
  r.instance_id = "w";
  r.runtime = vocab::AgentRuntime::codex();
  r.model_id = "gpt-5";
  r.pricing_version = 4;
  r.amount_usd = usd("1.5");
  return r;
}

TEST(CostReservationRow, WritesAllThirteenMembers) {
  expect_round_trip(reservation(),
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"held","price_ref":null,"rule_ref":null,)"
                    R"("settlement_source":null,"release_reason":null,"model_mismatch":false})");
  pricing::CostReservation released = reservation();
  released.state = pricing::CostReservationState::released;
  released.price_ref = frozen_price();
  released.rule_ref = application::DispatchRuleRef{"rule-1", "3"};
  released.release_reason = pricing::CostReleaseReason::native_refused;
  released.model_mismatch = true;
  expect_round_trip(released,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"1.5","state":"released","price_ref":)" +
                        frozen_price_text +
                        R"(,"rule_ref":{"rule_id":"rule-1","version":"3"},"settlement_source":null,)"
                        R"("release_reason":"native_refused","model_mismatch":true})");
  pricing::CostReservation settled = reservation();
  settled.state = pricing::CostReservationState::settled;
  settled.settlement_source = pricing::CostSettlementSource::estimated;
  settled.amount_usd = usd("0.000000001");
  expect_round_trip(settled,
                    R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","channel_id":null,)"
                    R"("pricing_version":4,"amount_usd":"0.000000001","state":"settled","price_ref":null,)"
                    R"("rule_ref":null,"settlement_source":"estimated","release_reason":null,"model_mismatch":false})");
}

TEST(CostReservationRow, ReadsOlderAndLenientForms) {
  const std::string nine = R"(["turn-1","w","codex","gpt-5",null,4,"1.50","held",null])";
  expect_reads<pricing::CostReservation>({
      // The last four members absent: none, none, none and false.
      {R"({"turn_id":"turn-1","instance_id":"w","runtime":"codex","model_id":"gpt-5","pricing_version":4,)"
       R"("amount_usd":"1.50","state":{"held":null},"extra":true})",
       reservation()},
      {nine, reservation()},
  });
  pricing::CostReservation whole = reservation();
  whole.amount_usd = usd("7");
  expect_reads<pricing::CostReservation>(
      {{R"(["turn-1","w","codex","gpt-5",null,4,"7","held",null,null,null,null,false])", whole}});
}

TEST(CostReservationRow, RefusesBrokenRecords) {
  const auto with = [](std::string_view amount, std::string_view state = R"("held")") {
    return R"({"turn_id":"t","instance_id":"w","pricing_version":1,"amount_usd":)" + std::string(amount) +
           R"(,"state":)" + std::string(state) + R"(,"price_ref":null})";
  };
  const std::string usd_error = "expected USD decimal with at most 9 fractional digits";
  expect_refusals<pricing::CostReservation>({
      {with(R"("0.0000000001")"), usd_error},
      {with(R"("-1")"), usd_error},
      {with(R"("1e3")"), usd_error},
      {with(R"("1.")"), usd_error},
      {with(R"("")"), usd_error},
      {with("1"), "invalid type: integer `1`, expected a string"},
      {with(R"("1")", R"("Held")"), "unknown variant `Held`, expected one of `held`, `settled`, `released`"},
      {with(R"("1")", R"("held")").replace(1, 0, R"("settlement_source":"native_refused",)"),
       "unknown variant `native_refused`, expected one of `native`, `estimated`, `unknown`"},
      {R"(["turn-1","w","codex","gpt-5",null,4,"1","held"])",
       "invalid length 8, expected struct CostReservation with 13 elements"},
  });
}

}  // namespace
}  // namespace korvelin::collab
