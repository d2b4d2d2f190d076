#include "korvelin-collaboration/store/executor.hpp"

#include <limits>
#include <memory>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-vocab/ids.hpp"

namespace korvelin::collab::store {

namespace {

// Approvals that the change added or altered, in id order; removed ones are
// not visited.
StoreResult<void> refresh_changed_approvals(CollaborationStore& store,
                                            const lab_state::TextMap<application::Approval>& before,
                                            const lab_state::TextMap<application::Approval>& after) {
  for (const auto& [id, approval] : after) {
    const auto earlier = before.find(id);
    if (earlier != before.end() && earlier->second == approval) continue;
    KV_TRY_VOID(refresh_approval_activities(store, approval));
  }
  return {};
}

}  // namespace

namespace detail {

StoreResult<bool> execute_erased(CollaborationStore& store, std::string_view command_id, ExpectedVersion expected,
                                 const RequestWriter& write_request, const ErasedChange& change,
                                 const InTransaction& after_journal, const ExecuteOptions& options) {
  KV_TRY_VOID(vocab::ids::validate_request_id(command_id));
  KV_TRY(const std::string request, write_request());
  KV_TRY(const std::uint64_t data_version, read_data_version(store.connection));

  if (options.handoff_check == HandoffCheck::CachedStateAlways) {
    KV_TRY(const std::shared_ptr<const lab_state::LabState> cached, load_lab_state(store));
    if (cached->pending_handoff) return std::unexpected(ErrorKind::CoordinatorLocked);
  }

  // Every return from here until the commit drops the guard, which rolls
  // the transaction back.
  KV_TRY(db::Transaction transaction, sql_begin_immediate(store.connection));

  KV_TRY(const std::optional<std::string> recorded,
         mapped(store.connection.query_optional<std::string>("SELECT request FROM lab_commands WHERE id=?1",
                                                              command_id)));
  if (recorded) {
    if (*recorded != request) return std::unexpected(ErrorKind::IdempotencyConflict);
    return true;
  }

  KV_TRY(const std::string stored_text, read_state_text(store));
  KV_TRY(lab_state::LabState working, lab_state::LabState::from_json(stored_text));
  // The cache never holds another project's document; neither may a
  // command write one back.
  if (working.project_id != store.project_id) return std::unexpected(ErrorKind::CorruptStore);
  if (expected && *expected != working.version) return std::unexpected(ErrorKind::VersionConflict);
  if (expected && options.handoff_check == HandoffCheck::ExpectedVersionOnly && working.pending_handoff) {
    return std::unexpected(ErrorKind::CoordinatorLocked);
  }

  const lab_state::TextMap<application::Approval> approvals_before = working.approvals;
  KV_TRY_VOID(change(working));
  KV_TRY_VOID(working.advance_version());

  KV_TRY_VOID(mapped(store.connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", working.to_json())));
  KV_TRY_VOID(mapped(store.connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)", command_id,
                                              request)));
  if (after_journal) KV_TRY_VOID(after_journal(store));
  KV_TRY_VOID(refresh_changed_approvals(store, approvals_before, working.approvals));
  KV_TRY_VOID(sql_commit(transaction));

  // Applied and durable: a failure from here on is reported, and the old
  // cache entry, whose counters no longer match, makes the next read load
  // the committed document.
  KV_TRY_VOID(refresh_read_observations(store, data_version));
  KV_TRY(const std::int64_t generation, state_generation(store));
  const std::uint64_t changes = store.connection.total_changes();
  store.lab_state.document = std::make_shared<const lab_state::LabState>(std::move(working));
  store.lab_state.key = CacheKey{changes, data_version, generation};
  return false;
}

}  // namespace detail

StoreResult<std::optional<std::string>> find_command_by_request(CollaborationStore& store, std::string_view request) {
  return mapped(store.connection.query_optional<std::string>(
      "SELECT id FROM lab_commands WHERE request=?1 ORDER BY id LIMIT 1", request));
}

}  // namespace korvelin::collab::store
