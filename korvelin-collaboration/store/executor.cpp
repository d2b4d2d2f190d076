#include "korvelin-collaboration/store/executor.hpp"

#include <atomic>
#include <limits>
#include <memory>
#include <optional>

#include "korvelin-collaboration/store/activity_store.hpp"
#include "korvelin-collaboration/store/lab_state_cache.hpp"
#include "korvelin-support/json/record.hpp"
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

// True when the entry and `document`, a copy of its pointer, are the
// document's only holders. The fence orders the writes that follow after the
// last reads of a holder that let go on another thread.
bool held_only_by_entry(const std::shared_ptr<lab_state::LabState>& document) {
  if (document.use_count() != 2) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  return true;
}

// The document the change runs on, and the approvals as they were before it.
struct WorkingCopy {
  lab_state::LabState state;
  std::shared_ptr<const lab_state::LabState> shared_before;  // when `state` is a copy of a shared document
  lab_state::TextMap<application::Approval> own_before;      // otherwise

  const lab_state::TextMap<application::Approval>& approvals_before() const {
    return shared_before ? shared_before->approvals : own_before;
  }
};

// A document read for this command is used as it is. The cached document
// becomes the working copy itself when nothing but the entry holds it; the
// entry is emptied first, so a command that fails from here on leaves the
// next read to load the stored document. A cached document that others hold
// is copied, and keeps serving as the approvals before the change.
WorkingCopy take_working_copy(CollaborationStore& store, std::shared_ptr<lab_state::LabState> cached,
                              std::optional<lab_state::LabState> read) {
  WorkingCopy working;
  if (cached && !held_only_by_entry(cached)) {
    working.state = *cached;
    working.shared_before = std::move(cached);
    return working;
  }
  if (cached) {
    store.lab_state.document.reset();
    working.state = std::move(*cached);
  } else {
    working.state = std::move(*read);
  }
  working.own_before = working.state.approvals;
  return working;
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

  // The stored document: the cached one when it is proven current (the data
  // version is read again now that the write lock is held), so that the
  // frequent case reads and parses nothing; otherwise read and parsed.
  KV_TRY(const std::uint64_t locked_version, read_data_version(store.connection));
  KV_TRY(const bool current, cache_is_current(store, store.lab_state, locked_version));
  std::shared_ptr<lab_state::LabState> cached;
  std::optional<lab_state::LabState> read;
  if (current) {
    cached = store.lab_state.document;
  } else {
    KV_TRY(const std::string stored_text, read_state_text(store));
    KV_TRY(read, lab_state::LabState::from_json(stored_text));
  }
  const lab_state::LabState& stored = cached ? *cached : *read;
  // The cache never holds another project's document; neither may a
  // command write one back.
  if (stored.project_id != store.project_id) return std::unexpected(ErrorKind::CorruptStore);
  if (expected && *expected != stored.version) return std::unexpected(ErrorKind::VersionConflict);
  if (expected && options.handoff_check == HandoffCheck::ExpectedVersionOnly && stored.pending_handoff) {
    return std::unexpected(ErrorKind::CoordinatorLocked);
  }

  WorkingCopy working = take_working_copy(store, std::move(cached), std::move(read));
  KV_TRY_VOID(change(working.state));
  KV_TRY_VOID(working.state.advance_version());

  // Checked as UTF-8 while it is written, so the bind does not check it
  // again; a change that left a text outside UTF-8 cannot be stored.
  const auto text = json::to_checked_text(working.state, store.lab_state.text_bytes);
  if (!text) return std::unexpected(ErrorKind::InvalidInput);
  KV_TRY_VOID(mapped(store.connection.execute("UPDATE lab_state SET state=?1 WHERE singleton=1", *text)));
  KV_TRY_VOID(mapped(store.connection.execute("INSERT INTO lab_commands(id,request) VALUES(?1,?2)", command_id,
                                              request)));
  if (after_journal) KV_TRY_VOID(after_journal(store));
  KV_TRY_VOID(refresh_changed_approvals(store, working.approvals_before(), working.state.approvals));
  KV_TRY_VOID(sql_commit(transaction));

  // Applied and durable: a failure from here on is reported, and the old
  // cache entry, whose counters no longer match (or the empty one, when the
  // command took the document over), makes the next read load the
  // committed document.
  KV_TRY_VOID(refresh_read_observations(store, data_version));
  KV_TRY(const std::int64_t generation, state_generation(store));
  const std::uint64_t changes = store.connection.total_changes();
  store.lab_state.document = std::make_shared<lab_state::LabState>(std::move(working.state));
  store.lab_state.key = CacheKey{changes, data_version, generation};
  store.lab_state.text_bytes = text->view().size();
  return false;
}

}  // namespace detail

StoreResult<std::optional<std::string>> find_command_by_request(CollaborationStore& store, std::string_view request) {
  return mapped(store.connection.query_optional<std::string>(
      "SELECT id FROM lab_commands WHERE request=?1 ORDER BY id LIMIT 1", request));
}

}  // namespace korvelin::collab::store
