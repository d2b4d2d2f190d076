#pragma once
// The commands that a coordinator handoff and re-grounding issue through the
// command executor: the handoff fence, lifting it, and a pending
// re-grounding of a session.
//
// Each command forms its id (the caller's, a fresh prefixed one, or one
// derived from the object concerned so that it happens once for that
// object), writes its request document and runs its change; the changes are
// exposed in `changes` so that they can be checked on a document alone.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/lab_state/task_requests.hpp"
#include "korvelin-support/clock.hpp"

namespace korvelin::collab::commands {

// Records that the session needs a re-ground for `attempt_id` under a fresh
// "reground-" id and answers that id. An entry of the same attempt that no
// turn has carried yet, with the same reason or "compacted", stays: nothing
// is written and its id is answered. A clock before 1970 is Storage, before
// anything is written.
StoreResult<std::string> mark_reground_pending(CollaborationStore& store, std::string_view session_id,
                                               std::string_view attempt_id, lab_state::ContextRegroundReason reason,
                                               const support::Clock& clock);
// "<handoff>-fence": from now on commands with an expected version are
// CoordinatorLocked.
Applied fence_handoff(CollaborationStore& store, std::string_view handoff_command_id,
                      const handoff::HandoffConfirmation& confirmation);
// A failed handoff lifts its fence under a fresh "handoff-unfence-" id; a
// failed close of the old coordinator's session under "<handoff>-unfence".
StoreResult<std::string> unfence_failed_handoff(CollaborationStore& store, std::string_view handoff_command_id);
Applied unfence_after_close_failure(CollaborationStore& store, std::string_view handoff_command_id);

}  // namespace korvelin::collab::commands
