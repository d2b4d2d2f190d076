#include "korvelin-collaboration/store/usage.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <vector>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/budget.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/usage/usage_report.hpp"

namespace korvelin::collab::store {

namespace {

using usage::count_under;
using usage::member;

// A reported cost: any finite number that is not negative (minus zero is zero).
std::optional<double> cost_of(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  const double cost = value->get<double>();
  if (!std::isfinite(cost) || cost < 0) return std::nullopt;
  return cost + 0.0;
}

// Whether a stored record has a `session_cost_usd` member at all.
bool names_session_cost(std::string_view text) {
  const auto value = json::parse_value(text);
  if (!value) return false;
  if (value->is_object()) return value->contains("session_cost_usd");
  return value->is_array() && value->size() > 6;
}

bool carries_cost(const usage::TurnUsage& usage) {
  const usage::UsageMetering* metering = usage.metering ? &*usage.metering : nullptr;
  return usage.cost_usd || usage.session_cost_usd ||
         (metering && (metering->cost_usd || metering->session_cost_usd ||
                       (metering->cost_lower_bound && metering->cost_lower_bound->units() != 0)));
}

// The session's running total minus what its earlier turns cost, when that
// is known whole and not above the total.
std::optional<double> derived_cost(const SessionCostHistory& history, double session_cost) {
  if (!history.complete()) return std::nullopt;
  const auto total = vocab::UsdAmount::from_json_number(json::Value(session_cost));
  if (!total || *total < history.cumulative_cost) return std::nullopt;
  return usd_as_number(vocab::UsdAmount::from_units(total->units() - history.cumulative_cost.units()));
}

}  // namespace

store::StoreResult<usage::TurnUsage> turn_usage_from_json(std::string_view text) {
  KV_TRY(usage::TurnUsage usage, store::decode_stored<usage::TurnUsage>(text));
  if (usage.scope == usage::UsageScope::turn_total && usage.cost_usd && !usage.session_cost_usd &&
      !names_session_cost(text)) {
    usage.session_cost_usd = usage.cost_usd;
    usage.cost_usd.reset();
  }
  if (!usage.cost_source)
    usage.cost_source = carries_cost(usage) ? usage::CostSource::native : usage::CostSource::unknown;
  return usage;
}

std::optional<usage::TurnUsage> turn_usage_from_report(const json::Value& report) {
  if (!report.is_object()) return std::nullopt;
  usage::TurnUsage usage;
  const json::Value* tokens = member(report, "tokens");
  if (tokens == nullptr || tokens->is_object()) {
    const json::Value& source = tokens != nullptr ? *tokens : report;
    usage.input_tokens = count_under(source, "input_tokens", "input");
    usage.output_tokens = count_under(source, "output_tokens", "output");
  }
  if (const json::Value* scope = member(report, "scope"); scope != nullptr && scope->is_string()) {
    usage.scope = json::from_word<usage::UsageScope>(scope->get_ref<const std::string&>());
  }
  if (const json::Value* flag = member(report, "input_includes_cache"); flag != nullptr && flag->is_boolean()) {
    usage.input_includes_cache = flag->get<bool>();
  }
  usage.cost_usd = cost_of(member(report, "cost_usd"));
  usage.session_cost_usd = cost_of(member(report, "session_cost_usd"));
  if (const json::Value* source = member(report, "cost_source")) {
    const auto read = json::from_value<usage::CostSource>(*source);
    usage.cost_source = read ? *read : usage::CostSource::unknown;
  }
  usage.metering = usage::UsageMetering::from_native_report(report);

  if (usage.cost_source && *usage.cost_source != usage::CostSource::native) {
    usage.cost_usd.reset();
    usage.session_cost_usd.reset();
    if (usage.metering) {
      usage::UsageMetering& metering = *usage.metering;
      metering.cost_usd.reset();
      metering.session_cost_usd.reset();
      metering.cost_lower_bound.reset();
      if (metering == usage::UsageMetering{}) usage.metering.reset();
    }
    if (*usage.cost_source == usage::CostSource::estimated) {
      if (const json::Value* cost = member(report, "cost_usd")) {
        usage.estimated_cost_usd = vocab::UsdAmount::from_json_number(*cost);
      }
    }
  }

  if (!usage.input_tokens && !usage.output_tokens && !usage.cost_usd && !usage.session_cost_usd &&
      !usage.cost_source && !usage.metering) {
    return std::nullopt;
  }
  return usage;
}

std::optional<double> usd_as_number(vocab::UsdAmount amount) {
  const std::string text = amount.fmt();
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return std::nullopt;
  return number;
}

store::StoreResult<void> resolve_turn_cost(store::CollaborationStore& store, std::string_view turn_id,
                                           usage::TurnUsage& usage,
                                           const std::optional<SessionCostHistory>& known_history) {
  if (usage.scope != usage::UsageScope::turn_total) return {};
  const usage::CostSource source =
      usage.cost_source.value_or(carries_cost(usage) ? usage::CostSource::native : usage::CostSource::unknown);
  if (source != usage::CostSource::native) return {};

  bool derive = false;
  if (usage.metering) {
    const usage::UsageMetering& metering = *usage.metering;
    if (metering.cost_counter_regressed || metering.cost_incomplete) {
      usage.cost_usd.reset();
    } else if (metering.cost_usd) {
      usage.cost_usd = usd_as_number(*metering.cost_usd);
    } else if (usage.session_cost_usd) {
      usage.cost_usd.reset();
      derive = !metering.cumulative_regressed && !metering.cumulative_covered_order;
    }
  } else if (usage.session_cost_usd) {
    usage.cost_usd.reset();
    derive = true;
  }
  if (!derive) return {};
  if (known_history) {
    usage.cost_usd = derived_cost(*known_history, *usage.session_cost_usd);
    return {};
  }
  KV_TRY(const SessionCostHistory history, session_history_before(store, turn_id));
  usage.cost_usd = derived_cost(history, *usage.session_cost_usd);
  return {};
}

store::StoreResult<void> refresh_later_session_turns(store::CollaborationStore& store, std::string_view turn_id) {
  KV_TRY(const auto later,
         store::mapped(store.connection.query_all<std::string>(
             "SELECT t.id FROM turns t JOIN turn_usage u ON u.turn=t.id WHERE t.session=(SELECT session FROM turns "
             "WHERE id=?1) AND t.ord>(SELECT ord FROM turns WHERE id=?1) AND "
             "json_extract(u.record,'$.scope')='turn_total' AND "
             "coalesce(json_extract(u.record,'$.cost_source'),'native')='native' AND "
             "json_extract(u.record,'$.session_cost_usd') IS NOT NULL AND "
             "json_extract(u.record,'$.metering.cost_usd') IS NULL ORDER BY t.ord",
             turn_id)));
  for (const std::string& id : later) {
    KV_TRY(const std::int64_t rev, next_feed_counter(store, kRevCounter));
    KV_TRY_VOID(store::mapped(store.connection.execute("UPDATE turns SET rev=?1 WHERE id=?2", rev, id)));
  }
  return {};
}

}  // namespace korvelin::collab::store
