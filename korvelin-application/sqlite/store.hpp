#pragma once
// The handle of one conversation's task store (`lab.sqlite`): its project, the
// newest schema backup and its one connection, with the write and read
// transactions every task store operation runs in and the one rule by which
// database failures become application errors.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "korvelin-support/result.hpp"
#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-vocab/application_error.hpp"

namespace korvelin::application::sqlite {

namespace db = korvelin::support::sqlite;
using vocab::ApplicationError;

template <class T>
using Result = std::expected<T, ApplicationError>;

// Busy or locked (extended codes included) is `Busy`, the retryable kind;
// every other failure of the database layer, SQLite's or not, is `Storage`.
// Nothing else is looked at.
ApplicationError map_database_error(const db::Error& error);

// A database result in application terms.
template <class T>
Result<T> mapped(db::SqlResult<T>&& result) {
  if (!result) return std::unexpected(map_database_error(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// How long a statement waits for another connection's lock before it
// answers busy. The only waiting the store does; it never retries by itself.
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

struct TaskStore {
  std::string project_id;
  // Where the copy taken before the last schema migration lies, read once at
  // open; none for a file that was created new and never migrated.
  std::optional<std::string> latest_schema_backup;
  db::Connection connection;
};

// "BEGIN IMMEDIATE" on the store's connection, holding the write lock until
// committed; dropped unfinished, it rolls back.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&&) noexcept = default;
  WriteTransaction& operator=(WriteTransaction&&) = delete;

  TaskStore& store() const { return *store_; }
  db::Connection& connection() const { return store_->connection; }
  const std::string& project_id() const { return store_->project_id; }

 private:
  friend Result<WriteTransaction> begin_immediate(TaskStore& store);
  friend Result<void> commit(WriteTransaction transaction);
  WriteTransaction(TaskStore& store, db::Transaction guard) : store_(&store), guard_(std::move(guard)) {}
  TaskStore* store_;
  db::Transaction guard_;
};

// "BEGIN DEFERRED": a read of several statements that sees one snapshot and
// takes no write lock; dropped unfinished, it rolls back.
class ReadTransaction {
 public:
  ReadTransaction(ReadTransaction&&) noexcept = default;
  ReadTransaction& operator=(ReadTransaction&&) = delete;

  TaskStore& store() const { return *store_; }
  db::Connection& connection() const { return store_->connection; }

 private:
  friend Result<ReadTransaction> begin_deferred(TaskStore& store);
  friend Result<void> finish(ReadTransaction transaction);
  ReadTransaction(TaskStore& store, db::Transaction guard) : store_(&store), guard_(std::move(guard)) {}
  TaskStore* store_;
  db::Transaction guard_;
};

// Opens, migrates and prepares `lab.sqlite` at `path` (absolute, ending in a
// file name) for `project_id`: busy timeout, foreign keys, open-and-migrate,
// then WAL and synchronous NORMAL, then the newest schema backup.
Result<TaskStore> open(std::string_view path, std::string project_id);

Result<WriteTransaction> begin_immediate(TaskStore& store);
// Runs "COMMIT"; afterwards no transaction is open, whatever happened.
Result<void> commit(WriteTransaction transaction);

Result<ReadTransaction> begin_deferred(TaskStore& store);
Result<void> finish(ReadTransaction transaction);

// Runs `body(connection)` inside a read transaction of its own and commits;
// a failure of the body rolls the transaction back and is returned.
template <class F>
auto in_read_transaction(TaskStore& store, F&& body) -> decltype(body(store.connection)) {
  KV_TRY(ReadTransaction transaction, begin_deferred(store));
  auto result = body(transaction.connection());
  if (!result) return result;
  KV_TRY_VOID(finish(std::move(transaction)));
  return result;
}

// One of the header values or counters, unmapped (the engine maps it into
// its own kinds). The name is a closed set: no text reaches the SQL.
db::SqlResult<std::int64_t> pragma_integer(TaskStore& store, db::Pragma pragma);

// Lets go of the file: the handle keeps a private in-memory database in its
// place, so the file can be moved or deleted and any later operation on the
// handle fails with `Storage`. Cached statements are finalized first; a close
// that still fails is reported and the handle keeps its file.
Result<void> release_database(TaskStore& store);

// "SELECT backup_path FROM schema_migrations ORDER BY version DESC LIMIT 1";
// any failure, an empty table included, is `CorruptStore`.
Result<std::optional<std::string>> latest_schema_backup(db::Connection& connection);

}  // namespace korvelin::application::sqlite
