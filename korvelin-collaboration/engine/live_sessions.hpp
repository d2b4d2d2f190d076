#pragma once
// The engine's table of live native sessions as the run views, the stop views
// and the admission operations read it, and the two operations on the table
// as a whole: idle sessions give up their working marks in the
// admission pool, and the engine takes another admission pool only while no
// process of it is alive and nothing waits to start.
//
// The engine owns the table and runs its operations one at a time; nothing
// here locks anything but the admission pool (inside the pool's own calls)
// and a channel's shared state (inside the channel's own read).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvelin-collaboration/admission_pool/admission_pool.hpp"
#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/control.hpp"
#include "korvelin-support/json/record.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::engine {

// Where a stop of a run stands: "stopping" while it waits for the native
// turn to end, "reconcile" once the session's process is being closed or
// the start's closure is unconfirmed.
enum class StopProgress : std::uint8_t { stopping, reconcile };
inline constexpr std::string_view stop_progress_words[] = {"stopping", "reconcile"};
inline constexpr json::Words stop_progress_table{"StopProgress", stop_progress_words};
constexpr const json::Words& describe(json::of<StopProgress>) { return stop_progress_table; }

struct ReconcileEntry {
  lab_state::ControlBinding binding;
  StopProgress state = StopProgress::stopping;
  bool operator==(const ReconcileEntry&) const = default;
};

namespace live_sessions {

// The stop state of one live session, keyed by its run id: only a session
// that has not exited, whose stop was requested and that serves a run; its
// binding carries the session id, its attempt and its running turn (if any).
std::optional<std::pair<std::string, ReconcileEntry>> stop_state_item(std::string_view session_id,
                                                                      const LiveSession& session);

// The agent's own retry in one live session, keyed by its run id: only a
// session that has not exited, runs a turn and serves a run, and whose
// channel reports a retry.
std::optional<std::pair<std::string, NativeRetrySnapshot>> retry_item(const LiveSession& session);

}  // namespace live_sessions

// Clears the working mark of every admission that an idle session holds (no
// turn, ready, neither ended nor stopping), in session id order. The first
// failure of the pool ends the walk and is returned as it came
// ("invalid_transition" for an entry the pool no longer has, "storage_error"
// for a broken pool); marks cleared before it stay cleared.
std::expected<void, vocab::CollaborationErrorKind> clear_idle_admissions(Engine& engine);

// Gives the engine `pool` in place of its own, only while every live
// session's process has ended and no start awaits its closure; otherwise
// "invalid_transition" and the engine keeps its pool. `pool` must not be
// null.
std::expected<void, vocab::CollaborationErrorKind> attach_admission_pool(
    Engine& engine, std::shared_ptr<admission_pool::AdmissionPool> pool);

}  // namespace korvelin::collab::engine
