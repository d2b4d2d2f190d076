#pragma once
// What the coordinator (and, for the work gate, every model turn of the
// conversation) may work on next: whether a model turn may start at all, the
// queued messages of a recipient that may be delivered now (a scheduled
// check's input only once it is due, approved and admitted), and the
// coordinator's next input batch. Nothing here writes.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/engine/engine.hpp"
#include "korvelin-collaboration/lab_state/chat_records.hpp"

namespace korvelin::collab::engine {

// Whether a model turn of the conversation may start: not while the engine
// stops or the conversation is paused, not without native configuration and
// model calls granted or with the turn allowance spent, and not when the
// reported budget allows no further turn. NotFound for a closed engine; the
// state read's and the budget's kinds.
std::expected<bool, Kind> coordinator_can_take_input(Engine& engine);

// At most 256 of the recipient's queued messages for `target_run` (none:
// those without a target run) that may be delivered now, in sequence order.
// A scheduled check's input waits until the check is due, approved and
// admitted, and a cancelled check's is passed over; a paused task holds its
// messages back, and a cancelled task's message is delivered only as the
// input of the recipient's current turn. CorruptStore for a check input that
// does not match its check, or a task id that is not an identifier; the
// stores' and the seams' kinds.
std::expected<std::vector<lab_state::ChatMessage>, Kind> scheduled_check_input(
    Engine& engine, std::string_view recipient, const std::optional<std::string>& target_run);

struct CoordinatorInputBatch {
  bool restricted = false;  // the batch needs a restricted, summary-only turn
  std::vector<lab_state::ChatMessage> messages;
};

// The coordinator's next input batch (possibly empty). For a restricted live
// session (`restricted` given and true) the plain user texts stay queued and
// the batch is restricted; otherwise the queued user texts come first and
// the batch is sorted by sequence. The kinds of the reads and the seams.
std::expected<CoordinatorInputBatch, Kind> next_coordinator_input(Engine& engine, std::string_view instance_id,
                                                                  std::optional<bool> restricted);

}  // namespace korvelin::collab::engine
