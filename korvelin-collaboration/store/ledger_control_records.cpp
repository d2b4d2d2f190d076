#include "korvelin-collaboration/store/ledger_control_records.hpp"

#include "korvelin-collaboration/store/control_records.hpp"

namespace korvelin::collab::store {
namespace {

namespace ledger = experiment_ledger;
namespace kind = control_kind;

StoreResult<std::optional<std::string>> pending_of(std::optional<std::optional<std::string>>&& read) {
  if (!read) return std::optional<std::string>{};
  return std::move(*read);
}

std::unexpected<ErrorKind> missing_row() { return std::unexpected(ErrorKind(ErrorKind::Storage)); }

// A record that must exist: its absence inside the transaction means the
// rows the ledger relies on are gone, a storage failure, not a damaged text.
template <class T>
StoreResult<T> read_required(CollaborationStore& store, std::string_view record_kind, std::string_view id) {
  KV_TRY(std::optional<T> value, read_control<T>(store, record_kind, id));
  if (!value) return missing_row();
  return std::move(*value);
}

template <class T>
StoreResult<void> update_control(CollaborationStore& store, std::string_view record_kind, std::string_view id,
                                 const T& value) {
  KV_TRY(const support::utf8::CheckedText text, control_text(value));
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE execution_control_records SET record=?3 WHERE kind=?1 AND id=?2",
                                              record_kind, id, text)));
  return {};
}

template <class T>
StoreResult<std::vector<std::pair<std::string, T>>> list_kind(CollaborationStore& store, std::string_view record_kind) {
  KV_TRY(auto rows, mapped(store.connection.query_all<std::string, std::string>(
                        "SELECT id,record FROM execution_control_records WHERE kind=?1 ORDER BY id", record_kind)));
  std::vector<std::pair<std::string, T>> out;
  out.reserve(rows.size());
  for (auto& [id, text] : rows) {
    KV_TRY(T value, read_stored<T>(text));
    out.emplace_back(std::move(id), std::move(value));
  }
  return out;
}

bool unfinished(const ledger::LedgerCommand& command) {
  return command.intent && !command.material && !command.failure;
}

// Runs `steps` inside one immediate transaction; any failure rolls back
// (the guard ignores a failing rollback) and is the answer.
template <class Steps>
StoreResult<void> in_transaction(CollaborationStore& store, Steps&& steps) {
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));
  KV_TRY_VOID(steps());
  return sql_commit(transaction);
}

}  // namespace

StoreResult<std::optional<ledger::LedgerCommand>> read_ledger_command(CollaborationStore& store,
                                                                      std::string_view command_id,
                                                                      std::optional<std::string_view> canonical) {
  KV_TRY(std::optional<ledger::LedgerCommand> command,
         read_control<ledger::LedgerCommand>(store, kind::experiment_ledger_command, command_id));
  if (command && canonical && command->canonical != *canonical) {
    return std::unexpected(ErrorKind::IdempotencyConflict);
  }
  return command;
}

StoreResult<std::optional<std::string>> read_ledger_pending(CollaborationStore& store, std::string_view material_id) {
  KV_TRY(auto read, read_control<std::optional<std::string>>(store, kind::experiment_ledger_pending, material_id));
  return pending_of(std::move(read));
}

StoreResult<std::optional<ledger::ExperimentLedgerProposal>> read_ledger_proposal(CollaborationStore& store,
                                                                                  std::string_view proposal_id) {
  return read_control<ledger::ExperimentLedgerProposal>(store, kind::experiment_ledger_proposal, proposal_id);
}

StoreResult<std::vector<ledger::ExperimentLedgerProposal>> list_material_ledger_proposals(
    CollaborationStore& store, std::string_view material_id) {
  KV_TRY(auto rows, list_kind<ledger::ExperimentLedgerProposal>(store, kind::experiment_ledger_proposal));
  std::vector<ledger::ExperimentLedgerProposal> out;
  for (auto& [id, proposal] : rows) {
    if (proposal.request.material_id == material_id) out.push_back(std::move(proposal));
  }
  return out;
}

StoreResult<std::vector<std::pair<std::string, ledger::LedgerCommand>>> list_unfinished_ledger_commands(
    CollaborationStore& store) {
  KV_TRY(auto rows, list_kind<ledger::LedgerCommand>(store, kind::experiment_ledger_command));
  std::erase_if(rows, [](const auto& row) { return !unfinished(row.second); });
  return rows;
}

StoreResult<void> write_ledger_command_tx(CollaborationStore& store, std::string_view command_id,
                                          const ledger::LedgerCommand& command) {
  if (!command.intent) return std::unexpected(ErrorKind::CorruptStore);
  const ledger::LedgerIntent& intent = *command.intent;
  return in_transaction(store, [&]() -> StoreResult<void> {
    KV_TRY(const std::optional<std::string> pending, read_ledger_pending(store, intent.material_id));
    if (pending) return std::unexpected(ErrorKind::Busy);
    if (intent.proposal_id) {
      KV_TRY(const auto proposal, read_required<ledger::ExperimentLedgerProposal>(
                                      store, kind::experiment_ledger_proposal, *intent.proposal_id));
      if (proposal.decision) return std::unexpected(ErrorKind::InvalidTransition);
    }
    KV_TRY(const support::utf8::CheckedText text, control_text(command));
    // A plain insert: a command id already stored fails on the primary key.
    KV_TRY_VOID(
        mapped(store.connection.execute("INSERT INTO execution_control_records(kind,id,record) VALUES(?1,?2,?3)",
                                        kind::experiment_ledger_command, command_id, text)));
    return upsert_control(store, kind::experiment_ledger_pending, intent.material_id, std::string(command_id));
  });
}

StoreResult<void> finish_ledger_command_tx(CollaborationStore& store, std::string_view command_id,
                                           const ledger::LedgerCommand& command,
                                           const std::optional<ledger::ExperimentLedgerDecision>& decision) {
  if (!command.intent) return std::unexpected(ErrorKind::CorruptStore);
  const ledger::LedgerIntent& intent = *command.intent;
  return in_transaction(store, [&]() -> StoreResult<void> {
    KV_TRY(const std::optional<std::string> pending,
           read_required<std::optional<std::string>>(store, kind::experiment_ledger_pending, intent.material_id));
    if (!pending || *pending != command_id) return std::unexpected(ErrorKind::CorruptStore);
    if (intent.proposal_id) {
      KV_TRY(auto proposal, read_required<ledger::ExperimentLedgerProposal>(store, kind::experiment_ledger_proposal,
                                                                            *intent.proposal_id));
      if (proposal.decision) return std::unexpected(ErrorKind::CorruptStore);
      if (decision) {
        proposal.decision = *decision;
        KV_TRY_VOID(update_control(store, kind::experiment_ledger_proposal, *intent.proposal_id, proposal));
      }
    }
    KV_TRY_VOID(update_control(store, kind::experiment_ledger_command, command_id, command));
    return update_control(store, kind::experiment_ledger_pending, intent.material_id, std::optional<std::string>{});
  });
}

}  // namespace korvelin::collab::store
