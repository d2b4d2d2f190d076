#pragma once
// The conversation's usage-pricing state: the token prices with which turn
// costs are estimated and the policy of how much is reserved per turn, with
// the version that each accepted change raises.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/agent_runtime.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::pricing {

// Which usage a price applies to. Keys are equal member by member; a key
// without a channel matches only keys without one.
struct UsagePriceKey {
  std::string instance_id;
  vocab::AgentRuntime runtime;
  std::string model_id;
  std::optional<std::string> channel_id;  // written as null when none
  bool operator==(const UsagePriceKey&) const = default;
};
const json::Record& describe(json::of<UsagePriceKey>);

// US dollars per one million tokens of each kind.
struct UsageTokenPrices {
  vocab::UsdAmount input_usd_per_million;
  vocab::UsdAmount output_usd_per_million;
  vocab::UsdAmount cache_read_usd_per_million;
  vocab::UsdAmount cache_write_usd_per_million;
  bool operator==(const UsageTokenPrices&) const = default;
};
const json::Record& describe(json::of<UsageTokenPrices>);

struct UserUsagePrice {
  UsagePriceKey key;
  UsageTokenPrices prices;
  bool operator==(const UserUsagePrice&) const = default;
};
const json::Record& describe(json::of<UserUsagePrice>);

struct InstanceCostReservation {
  std::string instance_id;
  vocab::UsdAmount amount_usd;
  bool operator==(const InstanceCostReservation&) const = default;
};
const json::Record& describe(json::of<InstanceCostReservation>);

struct RuleCostReservation {
  application::DispatchRuleRef rule_ref;
  vocab::UsdAmount amount_usd;
  bool operator==(const RuleCostReservation&) const = default;
};
const json::Record& describe(json::of<RuleCostReservation>);

// The empty policy (zero default, no entries) is what an absent policy reads as.
struct UsageReservationPolicy {
  vocab::UsdAmount default_usd;
  std::vector<InstanceCostReservation> instances;
  std::vector<RuleCostReservation> rules;
  bool operator==(const UsageReservationPolicy&) const = default;
};
const json::Record& describe(json::of<UsageReservationPolicy>);

struct UsagePricing {
  std::vector<UserUsagePrice> prices;  // the first entry with an equal key applies
  UsageReservationPolicy reservations;
  bool operator==(const UsagePricing&) const = default;
};
const json::Record& describe(json::of<UsagePricing>);

// Version 0 with the empty configuration before the first change.
struct UsagePricingView {
  std::uint64_t version = 0;
  UsagePricing configuration;
  bool operator==(const UsagePricingView&) const = default;
};
const json::Record& describe(json::of<UsagePricingView>);

}  // namespace korvelin::collab::pricing
