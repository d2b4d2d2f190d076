#pragma once
// The experiment ledger's execution control records: its commands, begun
// and finished one at a time per ledger material, and the proposals they
// decide. Three kinds, fixed here:
//   "experiment_ledger_command"   command id  -> LedgerCommand
//   "experiment_ledger_pending"   material id -> the command id now working
//                                                on it, or null (none)
//   "experiment_ledger_proposal"  proposal id -> ExperimentLedgerProposal
// While a command is between begin and finish the pending record of its
// material holds its id, so a second command for the material (also after
// a restart) is refused with Busy until it is finished. A command row is
// inserted once (begin) and replaced once (finish); a proposal is decided
// once and never undone.
//
// Reading is strict as for every control record (control_records.hpp):
// a record that does not read as its form is CorruptStore.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvelin-collaboration/experiment_ledger/ledger_records.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// The stored command, or none. With `canonical`, a stored command whose
// canonical text differs byte for byte is IdempotencyConflict.
StoreResult<std::optional<experiment_ledger::LedgerCommand>> read_ledger_command(
    CollaborationStore& store, std::string_view command_id, std::optional<std::string_view> canonical);
// The command pending for the material; none for no row and for `null`.
StoreResult<std::optional<std::string>> read_ledger_pending(CollaborationStore& store, std::string_view material_id);
StoreResult<std::optional<experiment_ledger::ExperimentLedgerProposal>> read_ledger_proposal(
    CollaborationStore& store, std::string_view proposal_id);
// The material's proposals in id order (binary). One undecodable proposal,
// of any material, fails the whole listing.
StoreResult<std::vector<experiment_ledger::ExperimentLedgerProposal>> list_material_ledger_proposals(
    CollaborationStore& store, std::string_view material_id);
// The commands with an intent and neither material nor failure, in id
// order. One undecodable command fails the whole listing.
StoreResult<std::vector<std::pair<std::string, experiment_ledger::LedgerCommand>>> list_unfinished_ledger_commands(
    CollaborationStore& store);

// Begins a command in one immediate transaction: stores it (a plain insert:
// an id already stored is Storage) and marks its material pending. Refused:
// no intent, CorruptStore (before any transaction); a command pending for
// the material (this one included), Busy; the intent's proposal missing,
// Storage, or already decided, InvalidTransition; an undecodable record,
// CorruptStore; a record that cannot be written, InvalidInput. A failure
// rolls everything back.
StoreResult<void> write_ledger_command_tx(CollaborationStore& store, std::string_view command_id,
                                          const experiment_ledger::LedgerCommand& command);
// Finishes a command in one immediate transaction: sets the decision of the
// intent's proposal (when one is given and the intent names a proposal;
// otherwise the decision is dropped), replaces the command with `command`
// (its outcome set) and clears the material's pending record. Refused: no
// intent, CorruptStore (before any transaction); the pending record
// missing, Storage; null or naming another command, CorruptStore; the
// proposal missing, Storage, or already decided, CorruptStore. A failure
// rolls everything back.
StoreResult<void> finish_ledger_command_tx(CollaborationStore& store, std::string_view command_id,
                                           const experiment_ledger::LedgerCommand& command,
                                           const std::optional<experiment_ledger::ExperimentLedgerDecision>& decision);

}  // namespace korvelin::collab::store
