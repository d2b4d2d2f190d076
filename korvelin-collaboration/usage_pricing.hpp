#pragma once
// The conversation's usage-pricing state: the token prices with which turn
// costs are estimated and the policy of how much is reserved per turn, with
// the version that each accepted change raises.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab {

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
  // Each price entry is kept as its JSON value and written back with its
  // members in byte order of their names.
  std::vector<json::Value> prices;
  UsageReservationPolicy reservations;
  friend bool operator==(const UsagePricing& a, const UsagePricing& b);
};
const json::Record& describe(json::of<UsagePricing>);

// Version 0 with the empty configuration before the first change.
struct UsagePricingView {
  std::uint64_t version = 0;
  UsagePricing configuration;
  bool operator==(const UsagePricingView&) const = default;
};
const json::Record& describe(json::of<UsagePricingView>);

}  // namespace korvelin::collab
