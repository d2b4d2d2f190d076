#pragma once
// Which queued messages still wait for their recipient and which are
// retired because the run they were meant for has ended or was withdrawn.
// A message's row keeps saying "queued" after its target run is gone; these
// reads tell the two apart for the pump's quiet check and the service's
// status and shutdown views. Nothing here writes.
#include <cstdint>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "korvelin-domain/task.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {
struct Engine;
}  // namespace korvelin::collab::engine

namespace korvelin::collab::message_delivery {

using Kind = vocab::CollaborationErrorKind;

// A target run that has exited or was withdrawn, with the task that
// dispatched it.
struct RunTarget {
  std::string task_id;
  domain::task::Run run;
  // "run_ended" when the run exited (also when it was withdrawn as well),
  // else "run_withdrawn".
  std::string_view reason() const { return run.exit ? "run_ended" : "run_withdrawn"; }
};

// Queued messages with a recipient, split into those still pending and
// those whose target run is gone, and the highest sequence number of a
// message the user wrote (0 when none).
struct QueuedMessageCounts {
  std::uint64_t pending = 0;
  std::uint64_t retired = 0;
  std::int64_t last_user_sequence = 0;
  bool operator==(const QueuedMessageCounts&) const = default;
};

// The run targets of the requested runs that have exited or were
// withdrawn; a run still live, or one no task dispatched, is absent. The
// task store is asked 256 run ids at a time. Kinds: NotFound when the
// engine is closed; the task store's failures as collaboration kinds.
std::expected<std::map<std::string, RunTarget>, Kind> resolve_run_targets(engine::Engine& engine,
                                                                          const std::set<std::string>& run_ids);

// The counts of the conversation's queued messages. Kinds: NotFound when
// the engine is closed; Busy or Storage for the conversation database;
// the task store's kinds; CorruptStore when the retired messages outnumber
// the queued ones or a sum overflows.
std::expected<QueuedMessageCounts, Kind> queued_counts_by_target(engine::Engine& engine);

}  // namespace korvelin::collab::message_delivery
