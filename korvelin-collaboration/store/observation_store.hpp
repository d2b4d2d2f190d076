#pragma once
// The stored observation of each native attempt (`attempt_observations`):
// written once when the attempt starts, confirmed once when the agent
// reports the model settings it really uses, and read back by the views.
// The tool-evidence merges of store/attempt_evidence.hpp rewrite the same
// rows.
#include <cstdint>
#include <optional>
#include <string_view>

#include "korvelin-collaboration/lab_state/attempt_observation.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

using store::StoreResult;

// Stores the attempt's observation with its launch texts cleaned (a text
// that is blank, longer than 256 characters or holds a control character
// becomes none; a refused `source_kind` becomes "unknown") and takes the
// next feed 'rev'. A second insert for the attempt is a replay when its
// session, instance, `resumed` and whole launch equal the stored ones
// (nothing is written), otherwise IdempotencyConflict. Kinds: InvalidInput
// (the attempt, session or instance id; any text that is not UTF-8), IdempotencyConflict, CorruptStore,
// Busy, Storage.
StoreResult<void> insert_attempt_observation(store::CollaborationStore& store,
                                             const lab_state::AttemptObservation& observation);

// Takes the agent's first report of its model, effort and provider; an
// attempt without an observation, an observation already confirmed, or one
// stored under another attempt id is left alone. Kinds: InvalidInput,
// CorruptStore, Busy, Storage.
StoreResult<void> confirm_attempt_observation(store::CollaborationStore& store, std::string_view attempt_id,
                                              std::optional<std::string_view> model,
                                              std::optional<std::string_view> provider,
                                              std::optional<std::string_view> effort,
                                              std::optional<std::uint64_t> confirmed_at_ms);

// The attempt's observation, or none. Kinds: InvalidInput, CorruptStore,
// Busy, Storage.
StoreResult<std::optional<lab_state::AttemptObservation>> read_attempt_observation(store::CollaborationStore& store,
                                                                        std::string_view attempt_id);

}  // namespace korvelin::collab::store
