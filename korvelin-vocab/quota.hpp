#pragma once
// One usage-limit report of an agent, as its channel reads it from a Codex
// rate-limit notification or a Claude rate-limit message, and the window,
// utilization and credit records that the stored quota evidence keeps from
// such reports.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-support/json/record.hpp"

namespace korvelin::vocab::quota {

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

// One window of a report: the part of a stored window that every new
// reading updates.
struct NativeQuotaWindowUpdate {
  std::optional<NativeQuotaUtilization> utilization;
  std::optional<std::uint64_t> duration_minutes;
  std::optional<std::uint64_t> reset_at_ms;
  std::optional<NativeQuotaStatus> status;
  bool operator==(const NativeQuotaWindowUpdate&) const = default;
};
const json::Record& describe(json::of<NativeQuotaWindowUpdate>);

struct NativeQuotaCredits {
  std::optional<bool> has_credits;
  std::optional<bool> unlimited;
  std::optional<std::string> balance;
  bool operator==(const NativeQuotaCredits&) const = default;
};
const json::Record& describe(json::of<NativeQuotaCredits>);

// Every optional text is a label text (not blank, at most 256 characters, no
// control character), kept exactly as the agent sent it.
struct NativeQuotaReport {
  // Only the window's reset time and status are ever set.
  struct Overage {
    NativeQuotaWindowUpdate window;
    std::optional<std::string> disabled_reason;
    std::optional<bool> in_use;
    bool operator==(const Overage&) const = default;
  };

  NativeQuotaSource source = NativeQuotaSource::codex_rate_limits;
  std::optional<std::string> bucket_id;
  std::optional<std::string> limit_name;
  std::optional<std::string> model_alias;
  std::optional<std::string> plan_type;
  std::optional<std::string> reached_type;
  std::optional<bool> spend_control_reached;
  std::optional<NativeQuotaWindowUpdate> primary;    // the one window of a Claude report
  std::optional<NativeQuotaWindowUpdate> secondary;  // Codex only
  std::optional<NativeQuotaCredits> credits;         // Codex only
  std::optional<Overage> overage;                    // Claude only
  std::optional<std::string> surpassed_threshold;    // JSON number text
  std::optional<std::string> uuid;
  // A field held a value that could not be used, or a text was dropped
  // because it held a secret.
  bool malformed = false;
  bool operator==(const NativeQuotaReport&) const = default;
};

}  // namespace korvelin::vocab::quota
