#pragma once
// The money held for a turn and the price frozen for a run: the `record`
// texts of the `cost_reservations` and `run_usage_prices` rows. A frozen
// run price is written once when the run's first turn starts; a
// reservation follows its turn from held to settled or released.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-application/execution_policy.hpp"
#include "korvelin-collaboration/pricing/frozen_usage_price.hpp"
#include "korvelin-collaboration/usage/turn_usage.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/agent_runtime.hpp"
#include "korvelin-vocab/usd.hpp"

namespace korvelin::collab::pricing {

// Unset members are written as null; other members are skipped on reading.
struct FrozenRunUsagePrice {
  std::string task_id;
  std::string run_id;
  std::string instance_id;
  std::optional<vocab::AgentRuntime> runtime;
  std::optional<std::string> model_id;
  std::optional<std::string> channel_id;
  std::uint64_t pricing_version = 0;
  std::optional<FrozenUsagePrice> price_ref;  // none: the run is unpriced
  bool operator==(const FrozenRunUsagePrice&) const = default;
};
const json::Record& describe(json::of<FrozenRunUsagePrice>);

// The row's `state` column spells this word.
enum class CostReservationState : std::uint8_t { held, settled, released };
inline constexpr std::string_view cost_reservation_state_words[] = {"held", "settled", "released"};
inline constexpr json::Words cost_reservation_state_table{"CostReservationState", cost_reservation_state_words};
constexpr const json::Words& describe(json::of<CostReservationState>) { return cost_reservation_state_table; }

// A settled reservation counts its turn's cost under the source the
// accounting gave that cost, in the usage's own words.
using CostSettlementSource = usage::CostSource;

enum class CostReleaseReason : std::uint8_t { not_written, native_refused };
inline constexpr std::string_view cost_release_reason_words[] = {"not_written", "native_refused"};
inline constexpr json::Words cost_release_reason_table{"CostReleaseReason", cost_release_reason_words};
constexpr const json::Words& describe(json::of<CostReleaseReason>) { return cost_release_reason_table; }

// All thirteen members are always written (none as null). In the array
// form the last four may be missing, reading as none, none, none, false.
struct CostReservation {
  std::string turn_id;  // equals the row's `turn`
  std::string instance_id;
  std::optional<vocab::AgentRuntime> runtime;
  std::optional<std::string> model_id;
  std::optional<std::string> channel_id;
  std::uint64_t pricing_version = 0;
  vocab::UsdAmount amount_usd;
  CostReservationState state = CostReservationState::held;
  std::optional<FrozenUsagePrice> price_ref;
  std::optional<application::DispatchRuleRef> rule_ref;
  std::optional<CostSettlementSource> settlement_source;
  std::optional<CostReleaseReason> release_reason;  // kept when a release is reopened
  bool model_mismatch = false;
  bool operator==(const CostReservation&) const = default;
};
const json::Record& describe(json::of<CostReservation>);

}  // namespace korvelin::collab::pricing
