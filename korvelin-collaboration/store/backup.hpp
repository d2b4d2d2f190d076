#pragma once
// The copy of `collaboration.sqlite` taken aside before its schema is
// migrated, beside the file as "<name>.schema-v<version>-backup-<n>.sqlite"
// (n the first free number from 1 to 10000). It is read through a read-only
// connection of its own, so it holds the last committed state (the file as
// it was before the opening's migration), and is left in journal mode DELETE
// as one self-contained file. A failed copy leaves no file under a backup
// name.
#include <cstdint>
#include <string>
#include <string_view>

#include "korvelin-collaboration/store/statements.hpp"

namespace korvelin::collab::store {

// The path of the copy. InvalidInput when the path has no file name;
// Busy when opening the source or the copy found the database busy or
// locked; Storage for every other failure (a backup step that finds the
// source busy included: the copy failed, retrying at once would not help).
StoreResult<std::string> backup_before_migration(std::string_view database_path, std::uint32_t version);

}  // namespace korvelin::collab::store
