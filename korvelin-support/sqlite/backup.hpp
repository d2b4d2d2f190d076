#pragma once
// The copy of a database taken aside before a schema migration. It is read
// through a second, read-only connection with SQLite's online backup (never
// by copying bytes: a byte copy of a live WAL database can be torn, and a
// plain descriptor closed on the live file would drop SQLite's locks), so it
// holds the last committed state even while the migrating connection holds
// its write transaction.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvelin-support/sqlite/error.hpp"

namespace korvelin::support::sqlite {

// The highest number n of a backup name.
inline constexpr std::uint32_t kMaxSchemaBackups = 10000;

// database file name + ".schema-v" + version + "-backup-" + n + ".sqlite",
// numbers in decimal without leading zeros.
std::string schema_backup_name(std::string_view database_file_name, std::uint32_t version, std::uint32_t n);

struct BackupOptions {
  // How long the source connection waits for a lock before a backup step
  // reports busy (BackupStepBusy).
  std::chrono::milliseconds source_busy_timeout{0};
  // Refuse a symbolic link as the source database.
  bool source_no_follow = true;
};

// Copies the database at `database_path` (its schema at `version`) to the
// first free backup name beside it, n = 1 … 10000, created exclusively with
// mode 0600. The copy advances 128 pages a step without pause, is switched
// to journal mode DELETE (one self-contained file) and flushed with its
// directory before its path is returned.
//
// Failures: PathForm (no file name), InvalidPath, BackupNamesTaken,
// FileSystem (creating, flushing), BackupStepBusy (a step found the source
// busy or locked), Sqlite (opening either connection, another step failure,
// the journal mode), JournalModeRefused. Every failure after the file was
// created removes it again, so no half-written copy stays under a backup
// name.
SqlResult<std::string> backup_before_migration(std::string_view database_path, std::uint32_t version,
                                               const BackupOptions& options = {});

}  // namespace korvelin::support::sqlite
