#include "korvelin-collaboration/store/budget.hpp"

#include <nlohmann/json.hpp>

#include <cmath>

#include "korvelin-collaboration/store/usage.hpp"

namespace korvelin::collab::store {

namespace {

using vocab::UsdAmount;

std::optional<UsdAmount> amount_of(const std::optional<double>& reported) {
  if (!reported || !std::isfinite(*reported)) return std::nullopt;
  return UsdAmount::from_json_number(json::Value(*reported));
}

bool native_source(const usage::TurnUsage& usage) {
  if (usage.cost_source) return *usage.cost_source == usage::CostSource::native;
  return usage.carries_agent_cost();
}

}  // namespace

TurnNativeCosts turn_native_costs(const usage::TurnUsage& usage) {
  if (!native_source(usage)) return {};
  const bool whole_turn = usage.scope == usage::UsageScope::turn_total;
  TurnNativeCosts costs;
  if (usage.metering) {
    const usage::UsageMetering& metering = *usage.metering;
    costs.session_cost = metering.session_cost_usd;
    if (!costs.session_cost && !metering.cumulative_regressed) costs.session_cost = amount_of(usage.session_cost_usd);
    if (metering.cost_lower_bound) {
      costs.turn_cost = metering.cost_lower_bound;
    } else if (whole_turn) {
      if (metering.cost_usd) {
        costs.turn_cost = metering.cost_usd;
      } else if (!usage.session_cost_usd && !costs.session_cost && !metering.cumulative_regressed) {
        costs.turn_cost = amount_of(usage.cost_usd);
      }
    }
  } else {
    costs.session_cost = amount_of(usage.session_cost_usd);
    if (whole_turn && !usage.session_cost_usd) costs.turn_cost = amount_of(usage.cost_usd);
  }
  return costs;
}

bool native_complete(const usage::TurnUsage& usage, const TurnNativeCosts& costs) {
  return costs.turn_cost && usage.scope == usage::UsageScope::turn_total &&
         (!usage.metering || (!usage.metering->cost_counter_regressed && !usage.metering->cost_incomplete));
}

store::StoreResult<SessionCostHistory> session_history_before(store::CollaborationStore& store,
                                                              std::string_view turn_id) {
  KV_TRY(const auto rows,
         store::mapped(store.connection.query_all<std::int64_t, std::optional<std::string>>(
             "SELECT t.ord,u.record FROM turns t LEFT JOIN turn_usage u ON u.turn=t.id WHERE t.session=(SELECT "
             "session FROM turns WHERE id=?1) AND t.ord<(SELECT ord FROM turns WHERE id=?1) AND NOT EXISTS(SELECT 1 "
             "FROM cost_reservations r WHERE r.turn=t.id AND r.state='released') ORDER BY t.ord",
             turn_id)));
  SessionCostHistory history;
  for (const auto& [stored_order, record] : rows) {
    const std::uint64_t order = stored_order < 0 ? 0 : static_cast<std::uint64_t>(stored_order);
    std::optional<usage::TurnUsage> usage;
    if (record) {
      KV_TRY(usage::TurnUsage read, turn_usage_from_json(*record));
      usage = std::move(read);
    }
    const TurnNativeCosts costs = usage ? turn_native_costs(*usage) : TurnNativeCosts{};
    const bool complete = usage && native_complete(*usage, costs);
    const usage::UsageMetering* metering = usage && usage->metering ? &*usage->metering : nullptr;
    // (Plain values: GCC 12 misreads an optional copied out of the metering here.)
    const bool entry_covered = metering && metering->cumulative_covered_order;
    const std::uint64_t covered_or_previous =
        entry_covered ? *metering->cumulative_covered_order : (order == 0 ? 0 : order - 1);
    const bool entry_regressed = metering && metering->cumulative_regressed;

    const auto sum = history.cumulative_cost.checked_add(costs.turn_cost.value_or(UsdAmount{}));
    if (!sum) return std::unexpected(store::ErrorKind::CorruptStore);
    UsdAmount next = *sum;
    if (!history.chain_broken && costs.session_cost) {
      const UsdAmount reading = *costs.session_cost;
      if (!entry_covered && !entry_regressed) {
        if (reading >= *sum) {
          next = reading;
          history.has_reading = true;
          history.last_reading = reading;
          history.covered_order = order;
        } else {
          history.chain_broken = true;
        }
      } else {
        next = std::max(*sum, reading);
        if (!(history.has_reading && reading < history.last_reading)) {
          history.has_reading = true;
          history.last_reading = reading;
          history.covered_order = covered_or_previous;
        }
        history.chain_broken = entry_regressed;
      }
    } else if (!history.chain_broken && (entry_covered || entry_regressed)) {
      history.chain_broken = entry_regressed;
    }
    history.all_covered =
        (history.all_covered && complete) || (history.has_reading && history.covered_order >= order);
    history.cumulative_cost = next;
  }
  return history;
}

}  // namespace korvelin::collab::store
