#include "korvelin-collaboration/usage/turn_usage.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "korvelin-collaboration/usage/usage_report.hpp"
#include "korvelin-support/json/table.hpp"

namespace korvelin::collab::usage {
namespace {

using namespace json::table;
using json::Field;
using json::Record;
using json::Unknown;

constexpr Field token_bound_fields[] = {
    field<&TokenBound::tokens>("tokens"),
    field<&TokenBound::coverage>("coverage"),
};
constexpr Record token_bound{"TokenBound", token_bound_fields, Unknown::skip};

// The first six are needed in the positional form; flags are false when
// absent and never null.
constexpr Field metering_fields[] = {
    field<&UsageMetering::token_coverage>("token_coverage"),
    field<&UsageMetering::token_incomplete>("token_incomplete", defaulted),
    field<&UsageMetering::cache_read_tokens>("cache_read_tokens"),
    field<&UsageMetering::cache_write_tokens>("cache_write_tokens"),
    field<&UsageMetering::cost_usd>("cost_usd"),
    field<&UsageMetering::session_cost_usd>("session_cost_usd"),
    field<&UsageMetering::cost_incomplete>("cost_incomplete", defaulted),
    field<&UsageMetering::token_counter_regressed>("token_counter_regressed", defaulted),
    field<&UsageMetering::cumulative_regressed>("cumulative_regressed", defaulted),
    field<&UsageMetering::cost_counter_regressed>("cost_counter_regressed", defaulted),
    field<&UsageMetering::token_lower_bound>("token_lower_bound", defaulted, omit_if_none),
    field<&UsageMetering::cost_lower_bound>("cost_lower_bound", defaulted, omit_if_none),
    field<&UsageMetering::cumulative_covered_order>("cumulative_covered_order", defaulted, omit_if_none),
};
constexpr Record usage_metering{"UsageMetering", metering_fields, Unknown::skip};

// `scope` and `input_includes_cache` may be missing from a short positional
// form, the three counts after them may not.
constexpr Field turn_usage_fields[] = {
    field<&TurnUsage::source>("source"),
    field<&TurnUsage::scope>("scope", defaulted),
    field<&TurnUsage::input_includes_cache>("input_includes_cache", defaulted),
    field<&TurnUsage::input_tokens>("input_tokens"),
    field<&TurnUsage::output_tokens>("output_tokens"),
    field<&TurnUsage::cost_usd>("cost_usd"),
    field<&TurnUsage::session_cost_usd>("session_cost_usd", defaulted),
    field<&TurnUsage::metering>("metering", defaulted, omit_if_none),
    field<&TurnUsage::cost_source>("cost_source", defaulted, omit_if_none),
    field<&TurnUsage::estimated_cost_usd>("estimated_cost_usd", defaulted, omit_if_none),
    field<&TurnUsage::price_ref>("price_ref", defaulted, omit_if_none),
};
constexpr Record turn_usage{"TurnUsage", turn_usage_fields, Unknown::skip};

bool is_true(const json::Value* value) { return value != nullptr && value->is_boolean() && value->get<bool>(); }

std::optional<vocab::UsdAmount> amount_of(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  return vocab::UsdAmount::from_json_number(*value);
}

}  // namespace

const json::Record& describe(json::of<TokenBound>) { return token_bound; }
const json::Record& describe(json::of<UsageMetering>) { return usage_metering; }
const json::Record& describe(json::of<TurnUsage>) { return turn_usage; }

std::optional<UsageMetering> UsageMetering::from_native_report(const json::Value& report) {
  if (!report.is_object()) return std::nullopt;
  UsageMetering metering;
  const json::Value* tokens = member(report, "tokens");
  if (tokens == nullptr || tokens->is_object()) {
    const json::Value& source = tokens != nullptr ? *tokens : report;
    metering.cache_read_tokens = count_under(source, "cache_read_input_tokens", "cacheRead");
    metering.cache_write_tokens = count_under(source, "cache_creation_input_tokens", "cacheWrite");
  }
  if (const json::Value* coverage = member(report, "token_coverage")) {
    if (auto read = json::from_value<vocab::TokenCoverage>(*coverage)) metering.token_coverage = *read;
  }
  metering.token_incomplete = is_true(member(report, "token_incomplete"));
  metering.cost_incomplete = is_true(member(report, "cost_incomplete"));
  metering.token_counter_regressed = is_true(member(report, "token_counter_regressed"));
  metering.cost_usd = amount_of(member(report, "cost_usd"));
  metering.session_cost_usd = amount_of(member(report, "session_cost_usd"));
  if (metering.cost_incomplete) metering.cost_lower_bound = amount_of(member(report, "cost_lower_bound_usd"));

  const bool says_something = metering.token_incomplete || metering.cost_incomplete ||
                              metering.token_counter_regressed || metering.token_coverage ||
                              metering.cache_read_tokens || metering.cache_write_tokens || metering.cost_usd ||
                              metering.session_cost_usd || metering.cost_lower_bound;
  if (!says_something) return std::nullopt;
  return metering;
}

void UsageMetering::merge(const UsageMetering& previous, std::uint64_t order) {
  token_counter_regressed = token_counter_regressed || previous.token_counter_regressed;

  const bool had_session_cost = session_cost_usd.has_value();
  if (!had_session_cost) {
    cumulative_covered_order = previous.cumulative_covered_order;
    session_cost_usd = previous.session_cost_usd;
  }
  const bool went_back = had_session_cost && previous.session_cost_usd && *session_cost_usd < *previous.session_cost_usd;
  if (previous.cumulative_regressed || went_back) {
    cumulative_regressed = true;
    if (previous.session_cost_usd) {
      session_cost_usd = previous.session_cost_usd;
      cumulative_covered_order = previous.cumulative_covered_order
                                     ? previous.cumulative_covered_order
                                     : std::optional<std::uint64_t>(order == 0 ? 0 : order - 1);
    } else {
      session_cost_usd.reset();
      cumulative_covered_order.reset();
    }
  }

  token_lower_bound = previous.token_lower_bound;
  cost_counter_regressed = cost_counter_regressed || previous.cost_counter_regressed;
  if (previous.cost_lower_bound && (!cost_lower_bound || *cost_lower_bound < *previous.cost_lower_bound)) {
    cost_lower_bound = previous.cost_lower_bound;
  }
}

bool UsageMetering::carries_any_figure() const {
  return cache_read_tokens || cache_write_tokens || cost_usd || session_cost_usd || token_lower_bound ||
         cost_lower_bound;
}

bool TurnUsage::carries_agent_cost() const {
  const UsageMetering* m = metering ? &*metering : nullptr;
  return cost_usd || session_cost_usd || (m && (m->cost_usd || m->session_cost_usd || m->cost_lower_bound));
}

bool TurnUsage::carries_any_figure() const {
  return estimated_cost_usd || input_tokens || output_tokens || cost_usd || session_cost_usd ||
         (metering && metering->carries_any_figure());
}

}  // namespace korvelin::collab::usage
