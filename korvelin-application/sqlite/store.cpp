#include "korvelin-application/sqlite/store.hpp"

#include "korvelin-application/sqlite/migration.hpp"

namespace korvelin::application::sqlite {

ApplicationError map_database_error(const db::Error& error) {
  return error.is_busy() ? ApplicationError::Busy : ApplicationError::Storage;
}

Result<TaskStore> open(std::string_view path, std::string project_id) {
  db::OpenOptions options;
  options.flags = db::OpenFlags::ReadWrite | db::OpenFlags::Create | db::OpenFlags::NoMutex;
  options.busy_timeout = kBusyTimeout;
  options.require_absolute_path = true;
  auto opened = db::Connection::open(path, options);
  if (!opened && opened.error().condition == db::Condition::PathForm) {
    return std::unexpected(ApplicationError::InvalidInput);
  }
  KV_TRY(db::Connection connection, mapped(std::move(opened)));
  KV_TRY_VOID(mapped(connection.set_foreign_keys(true)));
  KV_TRY_VOID(migration::open_and_migrate(connection, project_id, path));
  // WAL only after a successful migration: the mode is kept in the file, so
  // later opens start in it. The mode SQLite reports back is not examined.
  KV_TRY_VOID(mapped(connection.set_journal_mode(db::JournalMode::Wal)));
  KV_TRY_VOID(mapped(connection.set_synchronous(db::Synchronous::Normal)));
  KV_TRY(std::optional<std::string> backup, latest_schema_backup(connection));
  return TaskStore{std::move(project_id), std::move(backup), std::move(connection)};
}

Result<std::optional<std::string>> latest_schema_backup(db::Connection& connection) {
  auto row = connection.query_one<std::optional<std::string>>(
      "SELECT backup_path FROM schema_migrations ORDER BY version DESC LIMIT 1");
  if (!row) return std::unexpected(ApplicationError::CorruptStore);
  return std::move(*row);
}

Result<WriteTransaction> begin_immediate(TaskStore& store) {
  KV_TRY(db::Transaction guard, mapped(store.connection.begin_immediate()));
  return WriteTransaction(store, std::move(guard));
}

Result<void> commit(WriteTransaction transaction) { return mapped(transaction.guard_.commit()); }

Result<ReadTransaction> begin_deferred(TaskStore& store) {
  KV_TRY(db::Transaction guard, mapped(store.connection.begin_deferred()));
  return ReadTransaction(store, std::move(guard));
}

Result<void> finish(ReadTransaction transaction) { return mapped(transaction.guard_.commit()); }

db::SqlResult<std::int64_t> pragma_integer(TaskStore& store, db::Pragma pragma) {
  return store.connection.read_i64(pragma);
}

Result<void> release_database(TaskStore& store) { return mapped(store.connection.release()); }

}  // namespace korvelin::application::sqlite
