#include "korvelin-collaboration/commands/handoff_commands.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "korvelin-collaboration/commands/command_runner.hpp"
#include "korvelin-collaboration/library/mcp_call.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/approval_changes.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"
#include "korvelin-collaboration/commands/engine_steps.hpp"
#include "korvelin-collaboration/commands/engine_texts.hpp"

namespace korvelin::collab::commands {

using detail::joined;
using detail::clock_ms;

namespace {

using store::CommandRequest;
using runner::always;
using runner::run;
using runner::run_fresh;

}  // namespace

StoreResult<std::string> mark_reground_pending(CollaborationStore& store, std::string_view session_id,
                                               std::string_view attempt_id, lab_state::ContextRegroundReason reason,
                                               const support::Clock& clock) {
  KV_TRY(const std::uint64_t now, clock_ms(clock));
  {
    // A need of the same attempt that no turn has carried yet already covers
    // this one: the same reason again, or any reason after a compaction
    // (whose re-ground says everything a resume's would). Replacing it would
    // give the coming turn a new marker for the same text.
    KV_TRY(const lab_state::LabState state, store::read_lab_state(store));
    if (const auto found = state.context_reground_pending.find(std::string(session_id));
        found != state.context_reground_pending.end()) {
      const lab_state::ContextRegroundPending& pending = found->second;
      if (pending.attempt_id == attempt_id && !pending.carried_by &&
          (pending.reason == reason || pending.reason == lab_state::ContextRegroundReason::Compacted)) {
        return pending.id;
      }
    }
  }
  KV_TRY(std::string command_id, vocab::ids::new_prefixed_id("reground-"));
  const lab_state::ContextRegroundPending pending{command_id, std::string(attempt_id), reason, now, std::nullopt};
  KV_TRY_VOID(run(store, command_id, std::nullopt, store::request_text::array(std::nullopt, session_id, pending),
                  always([&](lab_state::LabState& state) {
                    state.context_reground_pending.insert_or_assign(std::string(session_id), pending);
                  })));
  return command_id;
}

Applied fence_handoff(CollaborationStore& store, std::string_view handoff_command_id,
                      const handoff::HandoffConfirmation& confirmation) {
  return run(store, joined({handoff_command_id, "-fence"}), std::nullopt,
             CommandRequest::write_with_record(std::nullopt, confirmation), always([&](lab_state::LabState& state) {
               state.pending_handoff = handoff::PendingHandoff{std::string(handoff_command_id), confirmation};
             }));
}

StoreResult<std::string> unfence_failed_handoff(CollaborationStore& store, std::string_view handoff_command_id) {
  return run_fresh(store, "handoff-unfence-", CommandRequest::write_with_text(std::nullopt, handoff_command_id),
                   always([](lab_state::LabState& state) { state.pending_handoff.reset(); }));
}

Applied unfence_after_close_failure(CollaborationStore& store, std::string_view handoff_command_id) {
  return run(store, joined({handoff_command_id, "-unfence"}), std::nullopt,
             CommandRequest::write_with_text(std::nullopt, handoff_command_id),
             always([](lab_state::LabState& state) { state.pending_handoff.reset(); }));
}

}  // namespace korvelin::collab::commands
