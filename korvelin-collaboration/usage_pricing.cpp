#include "korvelin-collaboration/usage_pricing.hpp"

#include <algorithm>

#include "korvelin-support/json/table.hpp"
#include "korvelin-support/json/value.hpp"

namespace korvelin::collab {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// Every record of the family refuses members it does not know, and null in
// any member.
constexpr Field instance_fields[] = {
    field<&InstanceCostReservation::instance_id>("instance_id"),
    field<&InstanceCostReservation::amount_usd>("amount_usd"),
};
constexpr Record instance_reservation{"InstanceCostReservation", instance_fields, Unknown::refuse};

constexpr Field rule_fields[] = {
    field<&RuleCostReservation::rule_ref>("rule_ref"),
    field<&RuleCostReservation::amount_usd>("amount_usd"),
};
constexpr Record rule_reservation{"RuleCostReservation", rule_fields, Unknown::refuse};

constexpr Field policy_fields[] = {
    field<&UsageReservationPolicy::default_usd>("default_usd", defaulted),
    field<&UsageReservationPolicy::instances>("instances", defaulted),
    field<&UsageReservationPolicy::rules>("rules", defaulted),
};
constexpr Record policy{"UsageReservationPolicy", policy_fields, Unknown::refuse};

constexpr Field pricing_fields[] = {
    field<&UsagePricing::prices>("prices", defaulted),
    field<&UsagePricing::reservations>("reservations", defaulted),
};
constexpr Record pricing{"UsagePricing", pricing_fields, Unknown::refuse};

constexpr Field view_fields[] = {
    field<&UsagePricingView::version>("version"),
    field<&UsagePricingView::configuration>("configuration"),
};
constexpr Record view{"UsagePricingView", view_fields, Unknown::refuse};

}  // namespace

bool operator==(const UsagePricing& a, const UsagePricing& b) {
  return a.reservations == b.reservations &&
         std::equal(a.prices.begin(), a.prices.end(), b.prices.begin(), b.prices.end(),
                    [](const json::Value& x, const json::Value& y) { return json::strict_equal(x, y); });
}

const json::Record& describe(json::of<InstanceCostReservation>) { return instance_reservation; }
const json::Record& describe(json::of<RuleCostReservation>) { return rule_reservation; }
const json::Record& describe(json::of<UsageReservationPolicy>) { return policy; }
const json::Record& describe(json::of<UsagePricing>) { return pricing; }
const json::Record& describe(json::of<UsagePricingView>) { return view; }

}  // namespace korvelin::collab
