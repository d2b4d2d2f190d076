#pragma once
// Opening a conversation's `collaboration.sqlite`: checks the caller's project
// id and the files, opens one connection, brings the schema to the current
// version inside one immediate transaction (after at most one backup copy
// beside the file), switches to WAL and installs the connection's read
// observations. A file of another project is refused; a file that is not a
// conversation database of a known version is a corrupt store, left as it is.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "korvelin-collaboration/lab_state/lab_state.hpp"
#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// What the opening needs of the conversation document: the text of a fresh
// document for a project, and the project id inside a stored text (any
// failure to read the document is the reader's kind, CorruptStore).
struct LabStateTexts {
  std::function<StoreResult<std::string>(std::string_view project_id)> fresh;
  std::function<StoreResult<std::string>(std::string_view stored)> project_of;
};
// The conversation document's own: `LabState::initial` and `LabState::from_json`.
const LabStateTexts& lab_state_texts();

// The counters a cached document was read at (see lab_state_cache.hpp).
struct CacheKey {
  std::uint64_t total_changes = 0;
  std::uint64_t data_version = 0;
  std::int64_t state_generation = 0;
};

// A cache entry: empty, or a shared document that its holders keep alive
// after the entry is replaced. Holders see it as immutable; only the command
// executor changes it, and only when the entry is its sole holder (it then
// takes the document out of the entry as its working copy).
template <class Document>
struct DocumentCache {
  std::shared_ptr<Document> document;
  CacheKey key;
  std::size_t text_bytes = 0;  // size of the stored text last read or written: room for the next write
};

// The marks that tell when the conversation last changed.
struct ReadObservationMarks {
  std::optional<std::int64_t> last_activity;  // ms since 1970
  std::uint64_t last_activity_changes = 0;    // this connection's total changes when it was read
  std::uint64_t observed_data_version = 0;    // `data_version` at the last refresh
};

// One conversation's database handle; used by one thread at a time.
struct CollaborationStore {
  std::string project_id;
  std::string conversation_id;
  db::Connection connection;
  DocumentCache<lab_state::LabState> lab_state;  // empty after opening
  ReadObservationMarks marks;
  bool had_schema = false;  // the file carried a schema before this opening (false: this opening built it)
};

// `path` is the database file; `create` allows building the schema in a file
// without one. Kinds: InvalidInput (project id), Forbidden (a link, a
// directory or a hard-linked file in the place of the database or a side
// file; another project's file), CorruptStore (unknown version, an
// unversioned file with tables, a missing table, column or index, an
// unreadable document or identity), Busy, Storage.
StoreResult<CollaborationStore> open_collaboration_store(std::string_view path, std::string_view project_id,
                                                         bool create,
                                                         const LabStateTexts& documents = lab_state_texts());

// Lets go of the database file (it may then be deleted) while the handle
// stays valid: the cache entry is dropped, the marks are cleared and an empty in-memory database takes
// the file connection's place. On failure the old connection stays: Storage.
StoreResult<void> release_connection(CollaborationStore& store);

// The pre-open check of the database file and its "-wal", "-shm" and
// "-journal" side files, by file status only (an open and close of a live
// database file outside SQLite would drop SQLite's locks on it): a link, a
// directory or a file with more than one hard link is Forbidden, an
// unreadable status Storage, a missing file passes.
StoreResult<void> check_database_paths(std::string_view path);

}  // namespace korvelin::collab::store
