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

namespace korvelin::collab::pricing {

enum class NativeQuotaSource : std::uint8_t { codex_rate_limits, claude_rate_limit_event };
inline constexpr std::string_view native_quota_source_words[] = {"codex_rate_limits", "claude_rate_limit_event"};
inline constexpr json::Words native_quota_source_table{"NativeQuotaSource", native_quota_source_words};
constexpr const json::Words& describe(json::of<NativeQuotaSource>) { return native_quota_source_table; }

// The agent's own verdict on a window.
enum class NativeQuotaStatus : std::uint8_t { allowed, allowed_warning, rejected };
inline constexpr std::string_view native_quota_status_words[] = {"allowed", "allowed_warning", "rejected"};
inline constexpr json::Words native_quota_status_table{"NativeQuotaStatus", native_quota_status_words};
constexpr const json::Words& describe(json::of<NativeQuotaStatus>) { return native_quota_status_table; }

enum class NativeQuotaScale : std::uint8_t { percent, fraction };
inline constexpr std::string_view native_quota_scale_words[] = {"percent", "fraction"};
inline constexpr json::Words native_quota_scale_table{"NativeQuotaScale", native_quota_scale_words};
constexpr const json::Words& describe(json::of<NativeQuotaScale>) { return native_quota_scale_table; }

// The used share of a window as the agent gave it: decimal text, not parsed.
struct NativeQuotaUtilization {
  std::string value;
  NativeQuotaScale scale = NativeQuotaScale::percent;
  bool operator==(const NativeQuotaUtilization&) const = default;
};
const json::Record& describe(json::of<NativeQuotaUtilization>);

// The part of a window that every new reading updates.
struct NativeQuotaWindowUpdate {
  std::optional<NativeQuotaUtilization> utilization;
  std::optional<std::uint64_t> duration_minutes;
  std::optional<std::uint64_t> reset_at_ms;
  std::optional<NativeQuotaStatus> status;
  bool operator==(const NativeQuotaWindowUpdate&) const = default;
};
const json::Record& describe(json::of<NativeQuotaWindowUpdate>);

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

struct NativeQuotaCredits {
  std::optional<bool> has_credits;
  std::optional<bool> unlimited;
  std::optional<std::string> balance;
  bool operator==(const NativeQuotaCredits&) const = default;
};
const json::Record& describe(json::of<NativeQuotaCredits>);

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
