#pragma once
// Small changes and lookups of stored turns beside turn start and update:
// each change reads the whole turn record in an immediate transaction,
// writes it back with one field changed and a new feed 'rev'.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvelin-collaboration/lab_state/chat_records.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// The stored turn. Kinds: NotFound (no row or a null record), CorruptStore,
// Busy, Storage.
StoreResult<lab_state::ChatTurn> read_turn(CollaborationStore& store, std::string_view turn_id);

// Raises the turn's last activity to `at_ms`; an equal or later stored time
// writes nothing. Kinds: NotFound (no turn), CorruptStore, Busy, Storage.
StoreResult<void> raise_turn_last_activity(CollaborationStore& store, std::string_view turn_id, std::uint64_t at_ms);

// Stores a context-window reading of the turn. Nothing is written for a
// turn without a row, a turn of another session, or a reading whose counts
// equal the stored ones (its observation time alone does not count).
// Kinds: CorruptStore, Busy, Storage.
StoreResult<void> record_turn_context_reading(CollaborationStore& store, std::string_view turn_id,
                                              std::string_view session_id, const lab_state::ContextReading& reading);

// The session's turn with the highest position (the later insert on a tie).
StoreResult<std::optional<std::string>> latest_turn_id_of_session(CollaborationStore& store,
                                                                  std::string_view session_id);

// Whether the turn did more than read, search, reason and plan.
StoreResult<bool> turn_has_substantive_activity(CollaborationStore& store, std::string_view turn_id);

// Every active turn, by id. Kinds: CorruptStore, Busy, Storage.
StoreResult<std::vector<lab_state::ChatTurn>> active_turns(CollaborationStore& store);

// The run's turn that started last, or none.
StoreResult<std::optional<lab_state::ChatTurn>> latest_turn_of_run(CollaborationStore& store, std::string_view task_id,
                                                        std::string_view run_id);

// The instance's newest turns (at most `limit`; a negative limit sets none)
// that carry a context window reading. InvalidInput for a bad instance id.
StoreResult<std::vector<lab_state::ChatTurn>> context_turns_of_instance(CollaborationStore& store,
                                                                        std::string_view instance_id,
                                                                        std::int64_t limit);

// The model the instance's newest confirmed attempt observed, among the
// attempts launched with `requested_model` (none: launched without one).
// InvalidInput for a bad instance id.
StoreResult<std::optional<std::string>> observed_model_of_instance(CollaborationStore& store,
                                                                   std::string_view instance_id,
                                                                   const std::optional<std::string>& requested_model);

StoreResult<bool> session_has_turns(CollaborationStore& store, std::string_view session_id);

}  // namespace korvelin::collab::store
