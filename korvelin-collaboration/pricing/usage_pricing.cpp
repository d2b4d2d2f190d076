#include "korvelin-collaboration/pricing/usage_pricing.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::pricing {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

// Every record of the family refuses members it does not know, and null in
// any member.
constexpr Field key_fields[] = {
    field<&UsagePriceKey::instance_id>("instance_id"),
    field<&UsagePriceKey::runtime>("runtime"),
    field<&UsagePriceKey::model_id>("model_id"),
    field<&UsagePriceKey::channel_id>("channel_id"),
};
constexpr Record price_key{"UsagePriceKey", key_fields, Unknown::refuse};

constexpr Field token_price_fields[] = {
    field<&UsageTokenPrices::input_usd_per_million>("input_usd_per_million"),
    field<&UsageTokenPrices::output_usd_per_million>("output_usd_per_million"),
    field<&UsageTokenPrices::cache_read_usd_per_million>("cache_read_usd_per_million"),
    field<&UsageTokenPrices::cache_write_usd_per_million>("cache_write_usd_per_million"),
};
constexpr Record token_prices{"UsageTokenPrices", token_price_fields, Unknown::refuse};

constexpr Field user_price_fields[] = {
    field<&UserUsagePrice::key>("key"),
    field<&UserUsagePrice::prices>("prices"),
};
constexpr Record user_price{"UserUsagePrice", user_price_fields, Unknown::refuse};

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

const json::Record& describe(json::of<UsagePriceKey>) { return price_key; }
const json::Record& describe(json::of<UsageTokenPrices>) { return token_prices; }
const json::Record& describe(json::of<UserUsagePrice>) { return user_price; }
const json::Record& describe(json::of<InstanceCostReservation>) { return instance_reservation; }
const json::Record& describe(json::of<RuleCostReservation>) { return rule_reservation; }
const json::Record& describe(json::of<UsageReservationPolicy>) { return policy; }
const json::Record& describe(json::of<UsagePricing>) { return pricing; }
const json::Record& describe(json::of<UsagePricingView>) { return view; }

}  // namespace korvelin::collab::pricing
