#include "korvelin-collaboration/commands/recovery_repair.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvelin-application/service/session_commands.hpp"
#include "korvelin-collaboration/recovery/recovery_completion.hpp"
#include "korvelin-collaboration/store/command_request.hpp"
#include "korvelin-collaboration/store/decode.hpp"
#include "korvelin-collaboration/store/executor.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-collaboration/store/turns.hpp"
#include "korvelin-vocab/identity.hpp"
#include "korvelin-vocab/application_error.hpp"
#include "korvelin-vocab/ids.hpp"
#include "korvelin-vocab/text.hpp"

namespace korvelin::collab::commands {

namespace {

struct Candidate {
  std::string key;
  std::int64_t rowid = 0;
  lab_state::SessionRecoveryRecord record;
};

// The stored recover request: [expected version or null, request].
using StoredRecoverRequest = std::pair<std::optional<std::uint64_t>, lab_state::SessionRecoveryRequest>;

// The task and run the recovery's turns must carry, or none when the
// attempt's binding does not fit the recovery (the recovery is skipped).
struct TurnOwner {
  std::optional<std::string> task_id;
  std::optional<std::string> run_id;
};
std::optional<TurnOwner> turn_owner(const lab_state::SessionRecoveryRecord& record,
                                    const application::SessionAttempt& attempt) {
  if (!record.worker) {
    if (attempt.run_binding) return std::nullopt;
    return TurnOwner{};
  }
  const lab_state::WorkerAssignment& worker = *record.worker;
  if (worker.instance_id != record.instance_id || worker.session_id != record.request.session_id) return std::nullopt;
  if (!attempt.run_binding || attempt.run_binding->task != worker.task_id || attempt.run_binding->run != worker.run_id) {
    return std::nullopt;
  }
  return TurnOwner{worker.task_id, worker.run_id};
}

// Every listed turn is read (a missing or unreadable one fails the whole
// operation, even after another turn already failed to match); true when
// all were abandoned in this session, attempt and instance, for the owner.
store::StoreResult<bool> turns_abandoned(store::CollaborationStore& store,
                                         const lab_state::SessionRecoveryRecord& record, const TurnOwner& owner) {
  bool all = true;
  for (const std::string& turn_id : record.turns) {
    KV_TRY(const lab_state::ChatTurn turn, store::read_turn(store, turn_id));
    all = all && turn.session_id == record.request.session_id && turn.attempt_id == record.attempt_id &&
          turn.instance_id == record.instance_id && turn.state == lab_state::ChatTurnState::abandoned &&
          turn.task_id == owner.task_id && turn.run_id == owner.run_id;
  }
  return all;
}

// Phase one for one pending recovery: the candidate, or none to skip it.
store::StoreResult<std::optional<Candidate>> check_pending(store::CollaborationStore& store,
                                                           application::ApplicationService& service,
                                                           const std::string& key,
                                                           const lab_state::SessionRecoveryRecord& record) {
  const lab_state::SessionRecoveryRequest& request = record.request;
  if (!request.process_stopped || !request.effects_checked) return std::nullopt;

  KV_TRY(const auto stored, store::mapped(store.connection.query_optional<std::optional<std::string>>(
                                "SELECT request FROM lab_commands WHERE id=?1", key)));
  if (!stored || !*stored) return std::nullopt;
  KV_TRY(const StoredRecoverRequest recover, store::decode_stored<StoredRecoverRequest>(**stored));
  if (!recover.first || recover.second != request) return std::nullopt;

  const std::string resolved_id = key + "-resolved";
  // A resolution id past the command id limit can never have been
  // journalled; the recovery stays pending instead of failing every repair.
  if (resolved_id.size() > vocab::identity::max_id_bytes) return std::nullopt;
  KV_TRY(const store::ReplayOutcome resolved, store::replay_check(store, resolved_id, [&] {
           return store::CommandRequest::write_with_record(std::nullopt, recover.second);
         }));
  if (resolved == store::ReplayOutcome::NotApplied) return std::nullopt;

  auto closing = application::session::find_command(service, key + "-close-owned", request.session_id,
                                                     record.attempt_id);
  if (!closing) return std::unexpected(vocab::error_kind_from_task_error(closing.error()));
  // The lookup only answers a session holding the attempt; a record without
  // it would be a damaged task store.
  if (!*closing) return std::nullopt;
  const application::SessionRecord& session = **closing;
  const auto attempt = std::ranges::find(session.attempts, record.attempt_id, &application::SessionAttempt::id);
  if (attempt == session.attempts.end()) return std::unexpected(store::ErrorKind::CorruptStore);
  if (session.intent.instance != record.instance_id) return std::nullopt;
  const std::optional<TurnOwner> owner = turn_owner(record, *attempt);
  if (!owner) return std::nullopt;
  KV_TRY(const bool abandoned, turns_abandoned(store, record, *owner));
  if (!abandoned) return std::nullopt;

  KV_TRY(const std::int64_t rowid, store::mapped(store.connection.query_one<std::int64_t>(
                                       "SELECT rowid FROM lab_commands WHERE id=?1", resolved_id)));
  return std::optional<Candidate>(Candidate{key, rowid, record});
}

// Phase two for one candidate: its own command, never replayed in practice
// (the id is new), moving the record and, for a new coordinator session
// still to be started, marking it as the coordinator's recovery.
store::StoreResult<void> repair(store::CollaborationStore& store, const Candidate& candidate) {
  KV_TRY(const std::string command_id, vocab::ids::new_prefixed_id(kRecoveryRepairPrefix));
  if (command_id.size() > vocab::identity::max_id_bytes || !vocab::text::checked_from_string(command_id)) {
    return std::unexpected(store::ErrorKind::InvalidInput);
  }
  KV_TRY(std::string request,
         store::request_text::array(std::nullopt, "resolved_session_recovery", candidate.key, candidate.record));
  const store::Change<void> change = [&](lab_state::LabState& state) -> store::StoreResult<void> {
    KV_TRY_VOID(recovery::complete_session_recovery(state, candidate.key, candidate.record));
    const lab_state::SessionRecoveryRecord& record = candidate.record;
    if (record.request.action == lab_state::SessionRecoveryAction::NewCoordinatorSession &&
        !record.replacement_session_id && !state.coordinator_session_recovery && state.coordinator &&
        state.coordinator->instance_id == record.instance_id && !state.coordinator->session_id) {
      state.coordinator_session_recovery = candidate.key;
    }
    return {};
  };
  KV_TRY(const store::CommandOutcome<void> outcome,
         store::execute_command<void>(store, command_id, std::nullopt, std::move(request), change));
  (void)outcome;  // a replay means the same repair is already stored
  return {};
}

}  // namespace

store::StoreResult<void> repair_recovery_results(store::CollaborationStore& store,
                                                 application::ApplicationService& service) {
  KV_TRY(const lab_state::LabState state, store::read_lab_state(store));
  std::vector<Candidate> candidates;
  for (const auto& [key, record] : state.session_recoveries) {
    KV_TRY(std::optional<Candidate> candidate, check_pending(store, service, key, record));
    if (candidate) candidates.push_back(std::move(*candidate));
  }
  std::ranges::stable_sort(candidates, std::ranges::greater{}, &Candidate::rowid);
  for (const Candidate& candidate : candidates) KV_TRY_VOID(repair(store, candidate));
  return {};
}

}  // namespace korvelin::collab::commands
