#pragma once
// The usage-quota evidence that an agent reported during one attempt: one
// bucket per usage limit with its windows, credits and overage, and the
// identifiers of the quota events already taken in. The `quota` of an
// attempt's tool evidence; the store's quota queries walk its `buckets`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/quota.hpp"

namespace korvelin::collab::pricing {

// The report's vocabulary is shared with the agent channels, which read it.
using vocab::quota::NativeQuotaCredits;
using vocab::quota::NativeQuotaScale;
using vocab::quota::NativeQuotaSource;
using vocab::quota::NativeQuotaStatus;
using vocab::quota::NativeQuotaUtilization;
using vocab::quota::NativeQuotaWindowUpdate;

struct NativeQuotaResetNotice {
  std::string message_id;
  std::uint64_t notified_at_ms = 0;
  bool operator==(const NativeQuotaResetNotice&) const = default;
};
const json::Record& describe(json::of<NativeQuotaResetNotice>);

// A window: the update's members laid into the same object, then the Lab's
// bookkeeping of reset notices. Only an object is accepted.
struct NativeQuotaWindow {
  NativeQuotaWindowUpdate update;
  std::optional<std::uint64_t> observed_at_ms;
  std::optional<NativeQuotaResetNotice> reset_notice;   // left out when none
  std::optional<std::uint64_t> reset_retired_at_ms;     // left out when none
  bool operator==(const NativeQuotaWindow&) const = default;
};
const json::Record& describe(json::of<NativeQuotaWindow>);

struct NativeQuotaOverage {
  NativeQuotaWindow window;
  std::optional<bool> in_use;
  std::optional<std::string> disabled_reason;
  bool operator==(const NativeQuotaOverage&) const = default;
};
const json::Record& describe(json::of<NativeQuotaOverage>);

struct NativeQuotaBucket {
  std::string bucket_key;  // "quota-bucket-" and 32 lower-case hex digits
  std::optional<std::string> bucket_id;
  std::optional<std::string> limit_name;
  std::optional<std::string> model_alias;
  std::optional<std::string> plan_type;
  std::optional<NativeQuotaWindow> primary;
  std::optional<NativeQuotaWindow> secondary;
  std::optional<NativeQuotaCredits> credits;
  std::optional<bool> spend_control_reached;
  std::optional<std::string> reached_type;
  std::optional<NativeQuotaOverage> overage;
  std::optional<std::string> surpassed_threshold;
  std::optional<std::uint64_t> observed_at_ms;
  bool operator==(const NativeQuotaBucket&) const = default;
};
const json::Record& describe(json::of<NativeQuotaBucket>);

struct NativeQuotaEvidence {
  NativeQuotaSource source = NativeQuotaSource::codex_rate_limits;
  bool incomplete = false;  // once true, stays true
  std::vector<NativeQuotaBucket> buckets;      // at most 64, in the order first seen
  std::vector<std::string> recent_events;      // oldest first; left out when empty
  bool operator==(const NativeQuotaEvidence&) const = default;
};
const json::Record& describe(json::of<NativeQuotaEvidence>);

}  // namespace korvelin::collab::pricing
