#pragma once
// The usage of one agent turn (the `record` of a `turn_usage` row): the
// figures the agent reported, and beside them the metering that says what
// those figures cover, which are exact, and which are known to be
// incomplete or to have gone backwards. The budget and pricing queries read
// members straight from the stored text, so names, order and the null
// versus left-out rules are fixed.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/pricing/frozen_usage_price.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::usage {

// Who reported a usage: always the agent's runtime.
enum class UsageSource : std::uint8_t { upstream };
inline constexpr std::string_view usage_source_words[] = {"upstream"};
inline constexpr json::Words usage_source_table{"UsageSource", usage_source_words};
constexpr const json::Words& describe(json::of<UsageSource>) { return usage_source_table; }

// What the token counts cover: the whole turn, its last model request, or
// its last assistant message.
enum class UsageScope : std::uint8_t { turn_total, last_request, last_message };
inline constexpr std::string_view usage_scope_words[] = {"turn_total", "last_request", "last_message"};
inline constexpr json::Words usage_scope_table{"UsageScope", usage_scope_words};
constexpr const json::Words& describe(json::of<UsageScope>) { return usage_scope_table; }

// Where a turn's cost comes from: the agent, the Lab's estimate from a
// frozen price, or nowhere.
enum class CostSource : std::uint8_t { native, estimated, unknown };
inline constexpr std::string_view cost_source_words[] = {"native", "estimated", "unknown"};
inline constexpr json::Words cost_source_table{"CostSource", cost_source_words};
constexpr const json::Words& describe(json::of<CostSource>) { return cost_source_table; }

// A count that a turn's tokens are known to reach, with what it covers.
struct TokenBound {
  vocab::DecimalCounter tokens;
  vocab::TokenCoverage coverage = vocab::TokenCoverage::Unknown;
  bool operator==(const TokenBound&) const = default;
};
const json::Record& describe(json::of<TokenBound>);

struct UsageMetering {
  std::optional<vocab::TokenCoverage> token_coverage;
  bool token_incomplete = false;
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_write_tokens;
  std::optional<vocab::UsdAmount> cost_usd;          // the turn's exact cost
  std::optional<vocab::UsdAmount> session_cost_usd;  // the session's running cost as last read
  bool cost_incomplete = false;
  bool token_counter_regressed = false;
  bool cumulative_regressed = false;  // `session_cost_usd` then holds the earlier reading
  bool cost_counter_regressed = false;
  std::optional<TokenBound> token_lower_bound;                // left out when none
  std::optional<vocab::UsdAmount> cost_lower_bound;           // left out when none
  std::optional<std::uint64_t> cumulative_covered_order;      // left out when none
  bool operator==(const UsageMetering&) const = default;

  // The metering of an agent's usage report, or none when the report says
  // nothing about coverage, cache counts, exact costs or completeness (also
  // for a report that is not an object). Never fails: a value of the wrong
  // kind is dropped.
  static std::optional<UsageMetering> from_native_report(const json::Value& report);

  // Carries the previous report's metering of the same turn into this one:
  // the regression flags stay set, the token lower bound is the previous
  // one, the cost lower bound the higher of the two, and a session cost
  // that went backwards (or after a regression) is replaced by the earlier
  // reading with `cumulative_regressed` set; `order` is the turn's position
  // in its session.
  void merge(const UsageMetering& previous, std::uint64_t order);

  // Whether anything besides the flags holds a value (cache counts, costs,
  // session cost, lower bounds).
  bool carries_any_figure() const;
};
const json::Record& describe(json::of<UsageMetering>);

struct TurnUsage {
  UsageSource source = UsageSource::upstream;
  std::optional<UsageScope> scope;
  std::optional<bool> input_includes_cache;
  std::optional<std::uint64_t> input_tokens;
  std::optional<std::uint64_t> output_tokens;
  std::optional<double> cost_usd;          // US dollars as reported
  std::optional<double> session_cost_usd;  // the session's running total as reported
  std::optional<UsageMetering> metering;                // left out when none
  std::optional<CostSource> cost_source;                // left out when none
  std::optional<vocab::UsdAmount> estimated_cost_usd;   // left out when none
  std::optional<pricing::FrozenUsagePrice> price_ref;            // left out when none
  bool operator==(const TurnUsage&) const = default;

  // A cost from the agent: a reported cost or session cost, or an exact
  // cost, session cost or cost lower bound in the metering.
  bool carries_agent_cost() const;

  // Any figure at all: an estimate, token counts, a reported cost or session
  // cost, or a metering figure.
  bool carries_any_figure() const;
};
const json::Record& describe(json::of<TurnUsage>);

}  // namespace korvelin::collab::usage
