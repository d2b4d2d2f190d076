#include "korvelin-collaboration/pricing/frozen_usage_price.hpp"

#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::pricing {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field frozen_price_fields[] = {
    field<&FrozenUsagePrice::source>("source"),
    field<&FrozenUsagePrice::pricing_version>("pricing_version"),
    field<&FrozenUsagePrice::key>("key"),
    field<&FrozenUsagePrice::prices>("prices"),
};
constexpr Record frozen_price{"FrozenUsagePrice", frozen_price_fields, Unknown::skip};

}  // namespace

const json::Record& describe(json::of<FrozenUsagePrice>) { return frozen_price; }

}  // namespace korvelin::collab::pricing
