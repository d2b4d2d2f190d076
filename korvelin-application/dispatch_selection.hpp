#pragma once
// Dispatch selections: the exact instance, mode, model, tools and turn
// limits a run will use, chosen under a task's execution policy and, when
// the policy names a dispatch rule, under that rule's candidate order; the
// approval that carries one (with a retry's justification), and the grant
// that keeps it for an authorization.
#include "korvelin-application/execution_policy.hpp"
#include "korvelin-application/execution_snapshot.hpp"
#include "korvelin-application/plan.hpp"
#include "korvelin-application/records.hpp"
#include "korvelin-domain/principal.hpp"
#include "korvelin-support/json/record.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::application {

enum class DispatchCandidateSkipKind : std::uint8_t { confirmed_unavailable, incompatible };
inline constexpr std::string_view dispatch_candidate_skip_kind_words[] = {"confirmed_unavailable", "incompatible"};
inline constexpr json::Words dispatch_candidate_skip_kind_table{"DispatchCandidateSkipKind",
                                                                dispatch_candidate_skip_kind_words};
constexpr const json::Words& describe(json::of<DispatchCandidateSkipKind>) { return dispatch_candidate_skip_kind_table; }

// Refuses unknown members.
struct DispatchCandidateSkip {
  std::string instance_id;
  DispatchCandidateSkipKind kind = DispatchCandidateSkipKind::confirmed_unavailable;
  std::string reason;
  bool operator==(const DispatchCandidateSkip&) const = default;
};
const json::Record& describe(json::of<DispatchCandidateSkip>);

// Refuses unknown members; `skipped_candidates` reads as empty when absent.
struct DispatchSelection {
  std::string policy_version;
  std::optional<DispatchRuleRef> rule_ref;
  SnapshotInstance instance;
  std::string mode;  // "fine" or "automatic"
  ResolvedModel model;
  ResolvedTools tools;
  std::optional<std::uint32_t> per_run_max_turns;
  std::uint32_t project_max_turns_at_dispatch = 0;
  std::string native_configuration_source;
  std::vector<DispatchCandidateSkip> skipped_candidates;
  bool operator==(const DispatchSelection&) const = default;
  // The texts, limits and counts, in a fixed order; else InvalidInput.
  Result<void> validate() const;
};
const json::Record& describe(json::of<DispatchSelection>);

// Refuses unknown members.
struct RetryDispatchCheck {
  std::string after;  // the task's last run, which this dispatch retries
  std::string reason;
  std::string side_effect_check_id;
  bool operator==(const RetryDispatchCheck&) const = default;
};
const json::Record& describe(json::of<RetryDispatchCheck>);

// Refuses unknown members.
struct DispatchApproval {
  DispatchSelection selection;
  std::optional<RetryDispatchCheck> retry;
  bool operator==(const DispatchApproval&) const = default;
  Result<void> validate() const;
};
const json::Record& describe(json::of<DispatchApproval>);

struct DispatchSelectionGrant {
  std::string authorization_id;
  std::uint32_t revision = 0;
  DispatchApproval approval;
  domain::Principal actor;
  bool operator==(const DispatchSelectionGrant&) const = default;
};
const json::Record& describe(json::of<DispatchSelectionGrant>);

namespace records {

// What the selection check reads through the caller's task store
// connection; failures pass through unchanged.
struct DispatchSelectionReads {
  // The task's customization, none for a task not made from a plan.
  std::function<Result<std::optional<TaskCustomization>>(std::string_view task_id)> customization;
  // One stored rule version, none when it does not exist.
  std::function<Result<std::optional<DispatchRule>>(std::string_view rule_id, std::uint64_t version)> rule_version;
};

// Whether the approval's selection agrees with the task's current policy,
// the rule version it names, the task's customization and the
// authorization's execution snapshot, for the deciding principal.
Result<void> check_dispatch_selection(const DispatchSelectionReads& reads, std::string_view task_id,
                                      const TaskExecutionPolicy& policy, const DispatchApproval& approval,
                                      const domain::Principal& principal,
                                      const std::optional<ExecutionSnapshot>& snapshot);

}  // namespace records
}  // namespace korvelin::application
