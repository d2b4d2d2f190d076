#include "korvelin-collaboration/pricing/usage_reservation.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::pricing {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field run_price_fields[] = {
    field<&FrozenRunUsagePrice::task_id>("task_id"),
    field<&FrozenRunUsagePrice::run_id>("run_id"),
    field<&FrozenRunUsagePrice::instance_id>("instance_id"),
    field<&FrozenRunUsagePrice::runtime>("runtime"),
    field<&FrozenRunUsagePrice::model_id>("model_id"),
    field<&FrozenRunUsagePrice::channel_id>("channel_id"),
    field<&FrozenRunUsagePrice::pricing_version>("pricing_version"),
    field<&FrozenRunUsagePrice::price_ref>("price_ref"),
};
constexpr Record run_price{"FrozenRunUsagePrice", run_price_fields, Unknown::skip};

constexpr Field reservation_fields[] = {
    field<&CostReservation::turn_id>("turn_id"),
    field<&CostReservation::instance_id>("instance_id"),
    field<&CostReservation::runtime>("runtime"),
    field<&CostReservation::model_id>("model_id"),
    field<&CostReservation::channel_id>("channel_id"),
    field<&CostReservation::pricing_version>("pricing_version"),
    field<&CostReservation::amount_usd>("amount_usd"),
    field<&CostReservation::state>("state"),
    field<&CostReservation::price_ref>("price_ref"),
    // Records written before these four existed end after `price_ref`.
    field<&CostReservation::rule_ref>("rule_ref", defaulted),
    field<&CostReservation::settlement_source>("settlement_source", defaulted),
    field<&CostReservation::release_reason>("release_reason", defaulted),
    field<&CostReservation::model_mismatch>("model_mismatch", defaulted),
};
constexpr Record reservation{"CostReservation", reservation_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<FrozenRunUsagePrice>) { return run_price; }
const json::Record& describe(json::of<CostReservation>) { return reservation; }

}  // namespace korvelin::collab::pricing
