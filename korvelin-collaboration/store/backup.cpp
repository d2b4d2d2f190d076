#include "korvelin-collaboration/store/backup.hpp"

#include "korvelin-support/sqlite/backup.hpp"

namespace korvelin::collab::store {

namespace {

ErrorKind backup_error_kind(const db::Error& error) {
  switch (error.condition) {
    case db::Condition::PathForm:
      return ErrorKind::InvalidInput;
    case db::Condition::Sqlite:
      return error_kind_from_sqlite(error);
    default:  // a busy source during the copy, file errors, all names taken
      return ErrorKind::Storage;
  }
}

}  // namespace

StoreResult<std::string> backup_before_migration(std::string_view database_path, std::uint32_t version) {
  auto copy = db::backup_before_migration(database_path, version);
  if (!copy) return std::unexpected(backup_error_kind(copy.error()));
  return std::move(*copy);
}

}  // namespace korvelin::collab::store
