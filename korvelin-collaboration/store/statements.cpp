#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

ErrorKind error_kind_from_sqlite(const db::Error& error) {
  // Only a failure that SQLite itself reported carries a result code; the
  // helper's own conditions are never busy.
  if (error.condition != db::Condition::Sqlite) return ErrorKind::Storage;
  return vocab::store::error_kind_from_sqlite(error.code);
}

StoreResult<db::Transaction> sql_begin_immediate(db::Connection& connection) {
  return mapped(connection.begin_immediate());
}

StoreResult<void> sql_commit(db::Transaction& transaction) { return mapped(transaction.commit()); }

}  // namespace korvelin::collab::store
