#pragma once
// A price-list entry as it was taken for a run, with the usage-pricing
// version it came from: what `price_ref` of a run's frozen price, a cost
// reservation and a turn's usage holds, so that a later change of the price
// list never reprices work already priced.
#include <cstdint>
#include <string_view>

#include "korvelin-collaboration/pricing/usage_pricing.hpp"
#include "korvelin-support/json/record.hpp"

namespace korvelin::collab::pricing {

// Where a frozen price came from: only the user's price list.
enum class UsagePriceSource : std::uint8_t { user };
inline constexpr std::string_view usage_price_source_words[] = {"user"};
inline constexpr json::Words usage_price_source_table{"UsagePriceSource", usage_price_source_words};
constexpr const json::Words& describe(json::of<UsagePriceSource>) { return usage_price_source_table; }

// Members it does not declare are skipped; inside `key` and `prices` they
// are still refused. Equal prices have equal versions, keys and prices.
struct FrozenUsagePrice {
  UsagePriceSource source = UsagePriceSource::user;
  std::uint64_t pricing_version = 0;
  UsagePriceKey key;
  UsageTokenPrices prices;
  bool operator==(const FrozenUsagePrice&) const = default;
};
const json::Record& describe(json::of<FrozenUsagePrice>);

}  // namespace korvelin::collab::pricing
