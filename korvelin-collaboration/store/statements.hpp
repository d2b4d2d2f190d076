#pragma once
// How the conversation database's statements fail. The connection of the
// support layer prepares, binds, runs and guards transactions (a dropped
// guard rolls back and ignores the rollback's own failure); this module only
// turns each of its failures into the collaboration layer's two storage
// kinds. The failure's details are dropped here: nothing of SQLite's codes,
// message or SQL reaches a caller or a log.
#include <expected>
#include <utility>

#include "korvelin-support/sqlite/connection.hpp"
#include "korvelin-vocab/collaboration_error.hpp"

namespace korvelin::collab::store {

namespace db = support::sqlite;
using ErrorKind = vocab::CollaborationErrorKind;

template <class T>
using StoreResult = std::expected<T, ErrorKind>;

// Busy when SQLite reported the database busy or locked (any extended form),
// Storage for every other failure: other result codes, a missing row where
// one is required, a row from an execution, a second statement, a parameter
// count that does not match, a column that does not convert.
ErrorKind error_kind_from_sqlite(const db::Error& error);

// A statement result with its failure mapped by the rule above.
template <class T>
StoreResult<T> mapped(db::SqlResult<T>&& result) {
  if (!result) return std::unexpected(error_kind_from_sqlite(result.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

// "BEGIN IMMEDIATE": the write lock is taken at once, waiting no longer than
// the connection's busy timeout.
StoreResult<db::Transaction> sql_begin_immediate(db::Connection& connection);
// "COMMIT"; a failed commit leaves nothing open.
StoreResult<void> sql_commit(db::Transaction& transaction);

}  // namespace korvelin::collab::store
