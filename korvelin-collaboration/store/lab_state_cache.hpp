#pragma once
// The conversation document kept parsed between reads, and the read
// observations beside it. Three counters tell when `lab_state` cannot have
// changed: this connection's total change count (grows with every row it
// writes, never goes back), `data_version` (moves only when another
// connection commits) and `read_observations`.`state_generation` (counts this
// connection's updates of `lab_state`, rolled back with them).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvelin-collaboration/store/header.hpp"
#include "korvelin-collaboration/store/open.hpp"

namespace korvelin::collab::store {

// Recomputes the last activity from the tables when another connection has
// committed since the last refresh (`data_version` differs); this
// connection's own writes keep it current through the triggers. Busy or
// Storage leave the marks as they were.
StoreResult<void> refresh_read_observations(CollaborationStore& store, std::uint64_t data_version);
// The last activity as of the last refresh or of this connection's writes.
StoreResult<std::optional<std::int64_t>> last_activity_ms(CollaborationStore& store);
std::uint64_t total_changes(const CollaborationStore& store);
StoreResult<std::int64_t> state_generation(CollaborationStore& store);

struct QueuedMessageSummary {
  std::int64_t queued_with_recipient = 0;
  std::int64_t highest_user_seq = 0;  // 0 when no user message
  bool operator==(const QueuedMessageSummary&) const = default;
};
StoreResult<QueuedMessageSummary> queued_message_summary(CollaborationStore& store);
// An active turn, a message being delivered, or a scheduled check that has
// not reached an end state.
StoreResult<bool> has_work_in_flight(CollaborationStore& store);

// Reads the stored document text as it is, without a UTF-8 check: its
// readers hand it to the document reader, which refuses any byte outside
// UTF-8 itself (Busy or Storage when it cannot be read).
StoreResult<std::string> read_state_text(CollaborationStore& store);

// The shared conversation document (for callers that only read), and an
// owned deep copy of it (for callers that change or keep it). Kinds: Busy,
// Storage, CorruptStore.
StoreResult<std::shared_ptr<const lab_state::LabState>> load_lab_state(CollaborationStore& store);
StoreResult<lab_state::LabState> read_lab_state(CollaborationStore& store);

// Whether the cached document is still the stored one, given the data
// version read now: no other connection has committed since the entry was
// made, and this connection has either written nothing since or nothing that
// touched `lab_state` (its state generation is the entry's; the entry's change
// count then moves up to now). Asked inside "BEGIN IMMEDIATE", the answer
// holds until the transaction ends.
template <class Document>
StoreResult<bool> cache_is_current(CollaborationStore& store, DocumentCache<Document>& cache,
                                   std::uint64_t data_version) {
  if (!cache.document || cache.key.data_version != data_version) return false;
  const std::uint64_t changes = store.connection.total_changes();
  if (cache.key.total_changes == changes) return true;
  KV_TRY(const std::int64_t generation, state_generation(store));
  if (cache.key.state_generation != generation) return false;
  cache.key.total_changes = changes;  // only other tables were written, or the update rolled back
  return true;
}

// The shared document: the cached one while it is current, else the stored
// text decoded again (CorruptStore when it does not decode or names another
// project; the entry then keeps its old content, whose counters no longer
// match, so every later load decodes again).
// `decode` gives the document or its reader's kind; `project_of` its project.
template <class Document, class Decode, class ProjectOf>
StoreResult<std::shared_ptr<const Document>> load_document(CollaborationStore& store, DocumentCache<Document>& cache,
                                                           Decode&& decode, ProjectOf&& project_of) {
  KV_TRY(const std::uint64_t data_version, read_data_version(store.connection));
  KV_TRY_VOID(refresh_read_observations(store, data_version));
  KV_TRY(const bool current, cache_is_current(store, cache, data_version));
  if (current) return cache.document;
  KV_TRY(const std::int64_t generation, state_generation(store));
  KV_TRY(const std::string text, read_state_text(store));
  auto decoded = decode(std::string_view(text));
  if (!decoded) return std::unexpected(ErrorKind::Tag::CorruptStore);
  if (std::string_view(project_of(*decoded)) != store.project_id) return std::unexpected(ErrorKind::Tag::CorruptStore);
  cache.document = std::make_shared<Document>(std::move(*decoded));
  cache.key = CacheKey{store.connection.total_changes(), data_version, generation};
  cache.text_bytes = text.size();
  return cache.document;
}

}  // namespace korvelin::collab::store
