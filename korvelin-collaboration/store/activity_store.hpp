#pragma once
// The feed counters of a conversation: 'rev' counts changes of feed rows
// (every write of a message, turn or activity takes the next value, so the
// rows above N are what changed since a reader saw N); 'order' gives every
// new message, turn and activity its position. Values are taken inside the
// writer's transaction, so 'rev' grows in commit order across all writers.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-application/approval.hpp"
#include "korvelin-collaboration/lab_state/activity_record.hpp"
#include "korvelin-collaboration/store/open.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::store {

using store::StoreResult;

inline constexpr std::string_view kRevCounter = "rev";
inline constexpr std::string_view kOrderCounter = "order";

// The next value of a counter, inside the caller's transaction. A missing
// counter row is Storage.
StoreResult<std::int64_t> next_feed_counter(store::CollaborationStore& store, std::string_view name);
// The 'rev' counter as it stands.
StoreResult<std::int64_t> current_feed_rev(store::CollaborationStore& store);
// Raises 'rev' in a transaction of its own, for a change that feed readers
// must notice without a feed row of its own; answers the new value.
StoreResult<std::int64_t> next_feed_rev_tx(store::CollaborationStore& store);

// A long text of an activity, kept beside its record.
struct ActivityDetail {
  std::string id;
  std::string text;
  std::optional<std::string> file_path;
  lab_state::ActivityDetailKind kind = lab_state::ActivityDetailKind::diff;
  bool truncated = false;  // cut here or before it reached the store
  bool operator==(const ActivityDetail&) const = default;
};

inline constexpr std::size_t kMaxActivityRecordBytes = 1'048'576;
// Shared by every diff of one turn, over all its activities.
inline constexpr std::size_t kTurnDiffBudget = 1'048'576;
inline constexpr std::size_t kMaxReasoningBytes = 32'768;

// Re-derives a non-terminal activity's status from its approval and its
// turn's liveness; sets `ended_at_ms` to `now_ms` when the approval ends
// the activity as declined and it has no end yet.
void apply_approval_status(lab_state::ActivityRecord& record, const application::Approval& approval, bool live,
                           std::optional<std::uint64_t> now_ms);

// Writes one activity with the next 'rev' (and, when new, the next 'order')
// and, when a detail list is given, replaces its detail rows. The record is
// updated in place with its stored position, revision, status and detail
// references. A stored terminal activity is not changed: the answer is
// false and the record becomes the stored one (a completed reasoning
// activity of a live turn may be rewritten when allowed). Kinds:
// InvalidInput (an id, a record text over 1 MiB), NotFound (no such turn),
// IdempotencyConflict (the id belongs to another turn), CorruptStore, Busy,
// Storage; every failure leaves rows and counters as they were.
// Brings the open activities of a just-changed approval in step with it,
// inside the caller's transaction: each activity linked to the approval that
// is not final gets its status re-derived from the approval and its turn's
// liveness, and only those whose status changes are written, with the next
// 'rev'. Kinds: CorruptStore (a record that does not decode), Busy, Storage.
StoreResult<void> refresh_approval_activities(store::CollaborationStore& store, const application::Approval& approval,
                                              const support::Clock& clock = support::SystemClock::instance());

// Closes the open activities of an ended turn, inside the caller's
// transaction: plan and reasoning activities become completed (their end time
// set, left empty when the clock reads before 1970), every other kind
// unresolved with its output as it was; each is written with the next 'rev'.
// A partial output line counted in `held_bytes` stays counted: its text was
// never stored, and ending it with the hidden-line placeholder belongs to the
// output accumulator. Kinds: CorruptStore, Busy, Storage.
StoreResult<void> close_open_activities(store::CollaborationStore& store, std::string_view turn_id,
                                        const support::Clock& clock = support::SystemClock::instance());

StoreResult<bool> write_activity(store::CollaborationStore& store, lab_state::ActivityRecord& record,
                                 const std::optional<std::vector<ActivityDetail>>& details,
                                 bool rewrite_completed_reasoning,
                                 const support::Clock& clock = support::SystemClock::instance());

// Adds the approval id to a finished activity that has none yet (with a new
// 'rev'); any other activity, or none, is left alone.
StoreResult<void> attach_approval(store::CollaborationStore& store, std::string_view activity_id,
                                  std::string_view approval_id);

StoreResult<lab_state::ActivityRecord> read_activity(store::CollaborationStore& store, std::string_view activity_id);
StoreResult<ActivityDetail> read_activity_detail(store::CollaborationStore& store, std::string_view activity_id,
                                                 std::string_view detail_id);
// A run's activities after position `after`, at most `limit` (1 to 51).
StoreResult<std::vector<lab_state::ActivityRecord>> run_activities_after(store::CollaborationStore& store,
                                                              std::string_view task_id, std::string_view run_id,
                                                              const std::optional<std::string>& turn_id,
                                                              std::uint64_t after, std::uint32_t limit);
StoreResult<std::vector<lab_state::ActivityRecord>> run_lab_tool_activities(store::CollaborationStore& store,
                                                                 std::string_view task_id, std::string_view run_id);
StoreResult<std::vector<lab_state::ActivityRecord>> open_reasoning_and_plan_activities(store::CollaborationStore& store,
                                                                            std::string_view turn_id);

}  // namespace korvelin::collab::store
